// The SSH-2 user authentication above the transport.
#include "ssh/transport/sshconn.h"

void ssh2_userauth(sshconn*, sshpkt*) {
    // The user authentication fills this: service request, methods, session start.
}
