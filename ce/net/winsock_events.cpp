// WinSock 2 events (WSAEventSelect) emulated over poll(), and the WinSock 2
// library's entries as built-in exports.
//
// A thread that waits on a socket's event polls the host socket itself (the
// kernel's waits take this file's poll source): it wakes straight from the
// host, and from then on the socket is its waiters' to watch. One watcher
// thread polls the other registered sockets with no time-out: every call that
// changes what it must watch wakes it through an eventfd in its poll set, so
// an event is signalled as soon as the host socket is ready.
// A network event is recorded once, signals the socket's event and is not reported again until
// the call that re-enables it (recv for FD_READ, send that would block for
// FD_WRITE, accept for FD_ACCEPT, connect for FD_CONNECT), as WinSock does.
#include "ce/runtime/errors.h"
#include "ce/kernel/host_wait.h"
#include "ce/kernel/kernel.h"
#include "ce/modules/modules.h"
#include "ce/net/winsock.h"
#include "ce/net/winsock_internal.h"
#include "ce/net/winsock_watcher.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <map>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <thread>
#include <vector>

using namespace ce::winsock::detail;
using ce::winsock::HostReportFilter;

namespace {

struct Registration {
    WSAEVENT event = nullptr;
    std::shared_ptr<ce::Waitable> waitable; // the event's object, as waits see it
    long mask = 0;
    long enabled = 0;
    long recorded = 0;
    int errors[FD_MAX_EVENTS] = {};
    bool connecting = false;
    // A stream socket that neither listens, connects nor is connected. The
    // host reports it hung up, which is no close of a connection, so it is
    // not watched until connect or listen is called.
    bool unused = false;
    // What the host was asked once, so that an event needs no more calls.
    bool datagram = false;
    bool listening = false;
    bool connected = false;
    // The host reported something that recorded nothing (a hang-up while the
    // reader has not yet taken its data): not watched again until a call
    // re-enables an event, so that the watcher does not spin on it.
    bool quiet = false;
    // Watched by the threads that wait on its event, not by the watcher,
    // once one of them has polled it; `polling` of them poll it now.
    bool owned = false;
    int polling = 0;
    // In the watcher's poll set now. A poll holds the host socket open, so a
    // close must end that poll too.
    bool watched = false;
    // Moves with every record and re-enable: a poll's report on an older
    // state is not read.
    unsigned changes = 0;
    unsigned generation = 0;
};

struct Table {
    std::mutex lock;
    std::map<SOCKET, Registration> sockets;
    unsigned generation = 0;
    bool watching = false;
    // Written whenever the set of sockets or events to watch changes; the
    // watcher polls it beside the sockets and rebuilds its set at once.
    int wake = -1;
    ce::winsock::WatcherCounts counts;
    ce::winsock::HostReportFilter filter = nullptr;
    // The gates of the threads polling sockets now: a change made by another
    // thread to what they watch wakes them.
    std::vector<int> pollers;
};
Table& TheTable() {
    static Table* table = new Table; // the watcher may outlive static destruction
    return *table;
}

// Called under the table's lock.
void WakeWatcher(Table& t) {
    if (t.wake < 0) return;
    uint64_t one = 1;
    ssize_t n = ::write(t.wake, &one, sizeof one);
    (void)n; // a full counter already wakes the watcher
}

// Called under the table's lock.
void WakePollers(Table& t) {
    uint64_t one = 1;
    for (int fd : t.pollers) {
        ssize_t n = ::write(fd, &one, sizeof one);
        (void)n;
    }
}

// Called under the table's lock when what a registration needs watched
// changed, or it went.
void WakeWhoWatches(Table& t, const Registration& r) {
    if (r.polling) WakePollers(t);
    if (!r.owned || r.watched) WakeWatcher(t);
}

int Bit(long event) {
    int bit = 0;
    while (event > 1)
        event >>= 1, ++bit;
    return bit;
}

// The event-selected sockets whose reads this thread has not had acknowledged
// yet.
thread_local std::vector<SOCKET> owed_acknowledgements;

void Record(Registration& r, long event, int error, std::vector<WSAEVENT>& signal) {
    ++r.changes;
    r.recorded |= event;
    r.errors[Bit(event)] = error;
    r.enabled &= ~event;
    signal.push_back(r.event);
}

int PendingBytes(int fd) {
    int n = 0;
    return ::ioctl(fd, 0x541B /* host FIONREAD */, &n) == 0 ? n : 0;
}

// The host's poll reads a connection's end before its input, so a poll made
// while the host takes in the peer's close may show input and no end: the
// close's place in the stream, with not a byte to read. A look at the stream
// tells the two apart.
bool EndedWithNothingLeft(int fd) {
    char b;
    return ::recv(fd, &b, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

int SocketError(int fd) {
    int err = 0;
    socklen_t len = sizeof err;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
    return err;
}

bool Listening(int fd) {
    int on = 0;
    socklen_t len = sizeof on;
    return ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &on, &len) == 0 && on;
}

bool Datagram(int fd) {
    int type = 0;
    socklen_t len = sizeof type;
    return ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) == 0 && type == SOCK_DGRAM;
}

bool SynSent(int fd) {
    tcp_info info{};
    socklen_t len = sizeof info;
    return ::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) == 0 &&
           info.tcpi_state == TCP_SYN_SENT;
}

bool HasPeer(int fd) {
    sockaddr_storage peer{};
    socklen_t len = sizeof peer;
    return ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) == 0;
}

// The host events that the socket's enabled network events need.
short PollEvents(const Registration& r) {
    if (r.unused || r.quiet) return 0;
    long wanted = r.mask & r.enabled;
    short events = 0;
    if (r.listening) {
        if (wanted & FD_ACCEPT) events |= POLLIN;
    } else if (r.datagram) {
        if (wanted & FD_READ) events |= POLLIN;
    } else if (r.enabled & FD_READ) {
        // Data waits for FD_READ; without FD_READ in the mask only the end
        // of the stream matters. Once FD_READ is recorded the input side
        // waits for the recv that re-enables it: FD_CLOSE comes after the
        // pending bytes are read.
        if (wanted & FD_READ)
            events |= POLLIN | POLLRDHUP;
        else if (wanted & FD_CLOSE)
            events |= POLLRDHUP;
    }
    if (wanted & FD_OOB) events |= POLLPRI;
    // A connect's end is watched whatever the mask: it decides what follows.
    if (r.connecting || ((wanted & FD_WRITE) && r.connected)) events |= POLLOUT;
    return events;
}

// Turns what the host reported for one socket into network events.
void Handle(Registration& r, int fd, short rev, std::vector<WSAEVENT>& signal) {
    size_t before = signal.size();
    bool changed = false;
    long wanted = r.mask & r.enabled;
    if (r.connecting && (rev & (POLLOUT | POLLERR | POLLHUP))) {
        int err = SocketError(fd);
        r.connecting = false;
        r.connected = err == 0;
        // A failed connect leaves a socket that reports nothing more (no
        // close) until connect is called again, as on the device.
        r.unused = err != 0;
        changed = true;
        if (wanted & FD_CONNECT) Record(r, FD_CONNECT, ce::WinsockFromErrno(err), signal);
        if (err) return;
    }
    if ((wanted & FD_WRITE) && (rev & POLLOUT) && r.connected) Record(r, FD_WRITE, 0, signal);
    if ((wanted & FD_OOB) && (rev & POLLPRI)) Record(r, FD_OOB, 0, signal);
    if (rev & (POLLIN | POLLRDHUP | POLLHUP | POLLERR)) {
        bool ended = (rev & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
        bool stream = !r.listening && !r.datagram;
        if (stream && !ended && (rev & POLLIN)) ended = EndedWithNothingLeft(fd);
        if (r.listening) {
            if ((wanted & FD_ACCEPT) && (rev & POLLIN)) Record(r, FD_ACCEPT, 0, signal);
        } else if (r.datagram) {
            // Any datagram, one of no bytes too.
            if ((wanted & FD_READ) && (rev & POLLIN)) Record(r, FD_READ, 0, signal);
        } else if (!ended) {
            if ((wanted & FD_READ) && (rev & POLLIN)) Record(r, FD_READ, 0, signal);
        } else if (PendingBytes(fd) > 0) {
            if (wanted & FD_READ) Record(r, FD_READ, 0, signal);
        } else if (wanted & FD_CLOSE) {
            Record(r, FD_CLOSE, ce::WinsockFromErrno(SocketError(fd)), signal);
        } else if (r.enabled & FD_READ) {
            r.enabled &= ~FD_READ; // end of stream: nothing more to read
            changed = true;
        }
    }
    if (signal.size() == before && !changed) r.quiet = true;
}

void Watch() {
    Table& t = TheTable();
    std::vector<pollfd> fds;
    std::vector<std::pair<SOCKET, unsigned>> who;
    for (;;) {
        fds.clear();
        who.clear();
        {
            std::lock_guard<std::mutex> guard(t.lock);
            fds.push_back(pollfd{t.wake, POLLIN, 0});
            for (auto& [s, r] : t.sockets) {
                r.watched = false;
                if (r.owned) continue;
                short events = PollEvents(r);
                if (!events) continue;
                r.watched = true;
                fds.push_back(pollfd{static_cast<int>(s), events, 0});
                who.emplace_back(s, r.generation);
            }
        }
        int n = ::poll(fds.data(), fds.size(), -1);
        if (n < 0) continue; // interrupted
        if (n == 0) {
            std::lock_guard<std::mutex> guard(t.lock);
            ++t.counts.timeouts;
            continue;
        }
        if (fds[0].revents & POLLIN) {
            uint64_t count = 0;
            ssize_t got = ::read(t.wake, &count, sizeof count);
            (void)got;
        }
        std::vector<WSAEVENT> signal;
        {
            std::lock_guard<std::mutex> guard(t.lock);
            if (fds[0].revents & POLLIN) ++t.counts.wakes;
            for (size_t i = 1; i < fds.size(); ++i) {
                short rev = fds[i].revents;
                if (HostReportFilter filter = t.filter) rev = filter(fds[i].fd, rev);
                if (!rev || (rev & POLLNVAL)) continue;
                auto it = t.sockets.find(who[i - 1].first);
                if (it == t.sockets.end() || it->second.generation != who[i - 1].second) continue;
                if (it->second.owned) continue; // its waiters poll it now
                ++t.counts.reports;
                Handle(it->second, fds[i].fd, rev, signal);
            }
            // Under the lock, so that an enumeration never resets the event
            // between a record and its signal.
            for (WSAEVENT e : signal)
                SetEvent(e);
        }
    }
}

bool Among(const ce::Waitable* w, ce::Waitable* const* objects, int count) {
    return std::find(objects, objects + count, w) != objects + count;
}

// The waits' poll of the sockets whose events they wait on.
class SocketWaits final : public ce::HostPollSource {
  public:
    void BeforeWait() override { EventsAcknowledgeOwed(); }

    bool Poll(ce::Waitable* const* objects, int count, ce::HostWaitGate& gate,
              std::chrono::nanoseconds limit) override {
        struct Polled {
            SOCKET s;
            unsigned generation, changes;
        };
        thread_local std::vector<pollfd> fds;
        thread_local std::vector<Polled> who;
        fds.clear();
        who.clear();
        Table& t = TheTable();
        {
            std::lock_guard<std::mutex> guard(t.lock);
            bool covered = false;
            for (auto& [s, r] : t.sockets)
                covered |= r.waitable && Among(r.waitable.get(), objects, count);
            if (!covered) return false;
            if (gate.Fd() < 0) {
                // No gate to wake this wait: the watcher watches them again.
                for (auto& [s, r] : t.sockets)
                    if (r.waitable && Among(r.waitable.get(), objects, count)) r.owned = false;
                WakeWatcher(t);
                return false;
            }
            if (!gate.Enter()) return true; // something changed: look again
            fds.push_back(pollfd{gate.Fd(), POLLIN, 0});
            for (auto& [s, r] : t.sockets) {
                if (!r.waitable || !Among(r.waitable.get(), objects, count)) continue;
                r.owned = true;
                short events = PollEvents(r);
                if (!events) continue;
                ++r.polling;
                fds.push_back(pollfd{static_cast<int>(s), events, 0});
                who.push_back(Polled{s, r.generation, r.changes});
            }
            t.pollers.push_back(gate.Fd());
            ++t.counts.waits;
        }
        timespec ts{static_cast<time_t>(limit.count() / 1000000000),
                    static_cast<long>(limit.count() % 1000000000)};
        int n = ::ppoll(fds.data(), fds.size(), &ts, nullptr);
        gate.Leave(n > 0 && (fds[0].revents & POLLIN));
        std::lock_guard<std::mutex> guard(t.lock);
        t.pollers.erase(std::find(t.pollers.begin(), t.pollers.end(), gate.Fd()));
        std::vector<WSAEVENT> signal;
        for (size_t i = 1; i < fds.size(); ++i) {
            const Polled& p = who[i - 1];
            auto it = t.sockets.find(p.s);
            if (it == t.sockets.end() || it->second.generation != p.generation) continue;
            Registration& r = it->second;
            --r.polling;
            short rev = n > 0 ? fds[i].revents : 0;
            if (HostReportFilter filter = t.filter) rev = filter(fds[i].fd, rev);
            if (!rev || (rev & POLLNVAL) || r.changes != p.changes) continue;
            ++t.counts.direct;
            Handle(r, fds[i].fd, rev, signal);
        }
        for (WSAEVENT e : signal)
            SetEvent(e);
        return true;
    }
};

void RegisterExports() {
    for (const char16_t* dll : {u"ws2.dll", u"ws2_32.dll"}) {
        ce::RegisterBuiltinExport(dll, u"WSASocketW", reinterpret_cast<FARPROC>(&WSASocketW));
        ce::RegisterBuiltinExport(dll, u"WSACreateEvent",
                                  reinterpret_cast<FARPROC>(&WSACreateEvent));
        ce::RegisterBuiltinExport(dll, u"WSAEventSelect",
                                  reinterpret_cast<FARPROC>(&WSAEventSelect));
        ce::RegisterBuiltinExport(dll, u"WSAEnumNetworkEvents",
                                  reinterpret_cast<FARPROC>(&WSAEnumNetworkEvents));
        ce::RegisterBuiltinExport(dll, u"WSACloseEvent", reinterpret_cast<FARPROC>(&WSACloseEvent));
    }
    RegisterLookupExports();
}

} // namespace

namespace ce::winsock::detail {

void RegisterWinsock2Library() {
    static std::once_flag once;
    std::call_once(once, RegisterExports);
}

void EventsForget(SOCKET s) {
    Table& t = TheTable();
    std::lock_guard<std::mutex> guard(t.lock);
    auto it = t.sockets.find(s);
    if (it == t.sockets.end()) return;
    WakeWhoWatches(t, it->second);
    t.sockets.erase(it);
}

bool EventsOweAcknowledgement(SOCKET s) {
    Table& t = TheTable();
    {
        std::lock_guard<std::mutex> guard(t.lock);
        if (t.sockets.find(s) == t.sockets.end()) return false;
    }
    if (std::find(owed_acknowledgements.begin(), owed_acknowledgements.end(), s) ==
        owed_acknowledgements.end())
        owed_acknowledgements.push_back(s);
    return true;
}

void EventsAcknowledgeOwed() {
    if (owed_acknowledgements.empty()) return;
    Table& t = TheTable();
    std::lock_guard<std::mutex> guard(t.lock);
    for (SOCKET s : owed_acknowledgements) {
        // Registered again since (its events re-selected) it still owes it; a
        // socket closed since owes nothing.
        if (t.sockets.find(s) == t.sockets.end()) continue;
        int on = 1;
        ::setsockopt(static_cast<int>(s), IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
    }
    owed_acknowledgements.clear();
}

void EventsReenable(SOCKET s, long events) {
    Table& t = TheTable();
    std::lock_guard<std::mutex> guard(t.lock);
    auto it = t.sockets.find(s);
    if (it == t.sockets.end()) return;
    Registration& r = it->second;
    Registration was = r;
    r.enabled |= events;
    r.quiet = false;
    if (events & FD_CONNECT) r.connecting = true;
    if (events & FD_ACCEPT) r.listening = true; // listen and accept come only on a listener
    if (events & (FD_CONNECT | FD_ACCEPT)) r.unused = false;
    ++r.changes;
    // Most calls re-enable what is enabled already: whoever watches is woken
    // only when what it must watch changes.
    if (PollEvents(r) != PollEvents(was)) WakeWhoWatches(t, r);
}

} // namespace ce::winsock::detail

void ce::winsock::FilterHostReports(HostReportFilter filter) {
    Table& t = TheTable();
    std::lock_guard<std::mutex> guard(t.lock);
    t.filter = filter;
}

ce::winsock::WatcherCounts ce::winsock::WatcherCountsNow() {
    Table& t = TheTable();
    std::lock_guard<std::mutex> guard(t.lock);
    return t.counts;
}

SOCKET WSASocketW(int af, int type, int protocol, void*, unsigned, DWORD) {
    return socket(af, type, protocol);
}

WSAEVENT WSACreateEvent() {
    return CreateEvent(nullptr, TRUE, FALSE, nullptr);
}
BOOL WSACloseEvent(WSAEVENT event) {
    return CloseHandle(event);
}
BOOL WSASetEvent(WSAEVENT event) {
    return SetEvent(event);
}
BOOL WSAResetEvent(WSAEVENT event) {
    return ResetEvent(event);
}

int WSAEventSelect(SOCKET s, WSAEVENT event, long events) {
    if (s == INVALID_SOCKET || s > 0x7FFFFFFF) return Fail(WSAENOTSOCK);
    int fd = static_cast<int>(s);
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) return FailFromErrno();
    Table& t = TheTable();
    std::lock_guard<std::mutex> guard(t.lock);
    auto old = t.sockets.find(s);
    if (old != t.sockets.end()) {
        WakeWhoWatches(t, old->second);
        if (events == 0 || event == nullptr) t.sockets.erase(old);
    }
    if (events == 0 || event == nullptr) return 0;
    std::shared_ptr<ce::Waitable> waitable = ce::HandleAs<ce::Waitable>(event);
    if (!waitable) return Fail(WSAEINVAL);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK); // as on the device
    Registration& r = t.sockets[s];
    r = Registration{};
    r.event = event;
    r.waitable = std::move(waitable);
    r.mask = events;
    r.enabled = FD_READ | FD_WRITE | FD_OOB | FD_ACCEPT | FD_CONNECT | FD_CLOSE;
    r.generation = ++t.generation;
    r.datagram = Datagram(fd);
    r.listening = !r.datagram && Listening(fd);
    r.connected = r.datagram || (!r.listening && HasPeer(fd));
    if (!r.datagram && !r.listening && !r.connected) {
        r.connecting = SynSent(fd);
        r.unused = !r.connecting;
    }
    if (!t.watching) {
        t.wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (t.wake < 0) return FailFromErrno();
        t.watching = true;
        static SocketWaits waits;
        ce::SetHostPollSource(&waits);
        std::thread(Watch).detach();
    }
    WakeWatcher(t);
    return 0;
}

int WSAEnumNetworkEvents(SOCKET s, WSAEVENT event, LPWSANETWORKEVENTS events) {
    if (!events) return Fail(WSAEFAULT);
    Table& t = TheTable();
    {
        std::lock_guard<std::mutex> guard(t.lock);
        auto it = t.sockets.find(s);
        *events = WSANETWORKEVENTS{};
        if (it != t.sockets.end()) {
            events->lNetworkEvents = it->second.recorded;
            for (int i = 0; i < FD_MAX_EVENTS; ++i)
                events->iErrorCode[i] = it->second.errors[i];
            it->second.recorded = 0;
        }
        // Under the lock, so that an event recorded after the read signals.
        if (event) ResetEvent(event);
    }
    return 0;
}
