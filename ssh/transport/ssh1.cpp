// The SSH-1 protocol above the packet layer.
#include "ssh/transport/sshconn.h"

void ssh1_protocol(sshconn*, const unsigned char*, int, sshpkt*) {
    // The SSH-1 login and connection fill this.
}
