// What a host TCP socket has written that its peer has not acknowledged.
#pragma once

namespace comm_test {

// Bytes written to the socket `fd` and not yet acknowledged by its peer
// (sent or still queued), or -1 on an error.
int UnacknowledgedBytes(int fd);

} // namespace comm_test
