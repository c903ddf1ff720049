// The session start after the user authentication.
#include "ssh/transport/userauth.h"

void ssh2_connection_start(sshconn*, sshpkt*) {
    // The channels fill this: the main channel, its requests and forwarding.
}
