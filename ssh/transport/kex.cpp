// The SSH-2 transport above the packet layer.
#include "ssh/transport/sshconn.h"

int ssh2_transport(sshconn*, const char*, int, sshpkt*) {
    // The key exchange fills this: negotiation, Diffie-Hellman, new keys.
    return 0;
}
