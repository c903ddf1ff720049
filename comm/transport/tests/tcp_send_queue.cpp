// Host headers only: the host's ioctl names clash with the WinSock names of
// the stand-in.
#include "comm/transport/tests/tcp_send_queue.h"

#include <linux/sockios.h>
#include <sys/ioctl.h>

namespace comm_test {

int UnacknowledgedBytes(int fd) {
    int bytes = 0;
    return ::ioctl(fd, SIOCOUTQ, &bytes) == 0 ? bytes : -1;
}

} // namespace comm_test
