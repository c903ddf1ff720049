// select over the device's fd_set, on the device clock.
#include "ce/kernel/clock.h"
#include "ce/kernel/kernel.h"
#include "ce/net/winsock.h"
#include "ce/net/winsock_internal.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <poll.h>
#include <vector>

using namespace ce::winsock::detail;

int __WSAFDIsSet(SOCKET s, ce_fd_set* set) {
    if (!set) return 0;
    for (u_int i = 0; i < set->fd_count && i < FD_SETSIZE; ++i)
        if (set->fd_array[i] == s) return 1;
    return 0;
}

namespace {

struct Entry {
    SOCKET socket;
    ce_fd_set* set;
    short events;
};

void Collect(ce_fd_set* set, short events, std::vector<Entry>& entries) {
    if (!set) return;
    for (u_int i = 0; i < set->fd_count && i < FD_SETSIZE; ++i)
        entries.push_back(Entry{set->fd_array[i], set, events});
}

// Keeps the sockets of `set` that `ready` holds.
void Keep(ce_fd_set* set, const std::vector<SOCKET>& ready) {
    if (!set) return;
    u_int kept = 0;
    for (u_int i = 0; i < set->fd_count && i < FD_SETSIZE; ++i)
        if (std::find(ready.begin(), ready.end(), set->fd_array[i]) != ready.end())
            set->fd_array[kept++] = set->fd_array[i];
    set->fd_count = kept;
}

} // namespace

// The first argument is ignored, as on the device. Readable covers a closed
// peer; writable covers a finished connect, also a refused one (its error is
// then in SO_ERROR); the exception set reports a failed connect and urgent data.
int select(int, ce_fd_set* readfds, ce_fd_set* writefds, ce_fd_set* exceptfds,
           const timeval* timeout) {
    EventsAcknowledgeOwed(); // before the wait
    std::vector<Entry> entries;
    Collect(readfds, POLLIN, entries);
    Collect(writefds, POLLOUT, entries);
    Collect(exceptfds, POLLPRI, entries);
    if (entries.empty()) return Fail(WSAEINVAL);

    std::vector<pollfd> fds;
    for (const Entry& e : entries) {
        if (e.socket == INVALID_SOCKET || e.socket > 0x7FFFFFFF) return Fail(WSAENOTSOCK);
        fds.push_back(pollfd{static_cast<int>(e.socket), e.events, 0});
    }

    bool forever = timeout == nullptr;
    std::uint64_t waitMs =
        forever ? 0
                : static_cast<std::uint64_t>(std::max<long long>(0, timeout->tv_sec)) * 1000 +
                      static_cast<std::uint64_t>(std::max<long long>(0, timeout->tv_usec)) / 1000;
    std::uint64_t deadline = ce::DeviceNowMs() + waitMs;
    for (;;) {
        ce::CheckThreadAbort();
        int sliceMs = 50;
        if (!forever) {
            std::uint64_t now = ce::DeviceNowMs();
            std::uint64_t left = deadline > now ? deadline - now : 0;
            auto host =
                std::chrono::duration_cast<std::chrono::milliseconds>(ce::HostDuration(left));
            sliceMs = static_cast<int>(std::min<long long>(sliceMs, host.count()));
            if (left > 0 && sliceMs == 0) sliceMs = 1;
        }
        for (pollfd& p : fds)
            p.revents = 0;
        int n = ::poll(fds.data(), fds.size(), sliceMs);
        if (n < 0) {
            if (errno == EINTR) continue;
            return FailFromErrno();
        }
        if (n > 0) break;
        if (!forever && ce::DeviceNowMs() >= deadline) break;
    }

    std::vector<SOCKET> readable, writable, exceptional;
    int count = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        short r = fds[i].revents;
        if (r & POLLNVAL) return Fail(WSAENOTSOCK);
        bool ready = false;
        if (entries[i].events == POLLIN && (r & (POLLIN | POLLHUP | POLLERR))) {
            readable.push_back(entries[i].socket);
            ready = true;
        } else if (entries[i].events == POLLOUT && (r & (POLLOUT | POLLHUP | POLLERR))) {
            writable.push_back(entries[i].socket);
            ready = true;
        } else if (entries[i].events == POLLPRI && (r & (POLLPRI | POLLERR))) {
            exceptional.push_back(entries[i].socket);
            ready = true;
        }
        if (ready) ++count;
    }
    Keep(readfds, readable);
    Keep(writefds, writable);
    Keep(exceptfds, exceptional);
    return count;
}
