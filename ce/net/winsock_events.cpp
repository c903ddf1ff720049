// WinSock 2 events (WSAEventSelect) emulated over poll(), and the WinSock 2
// library's entries as built-in exports.
//
// One watcher thread polls the registered sockets. A network event is
// recorded once, signals the socket's event and is not reported again until
// the call that re-enables it (recv for FD_READ, send that would block for
// FD_WRITE, accept for FD_ACCEPT, connect for FD_CONNECT), as WinSock does.
#include "ce/runtime/errors.h"
#include "ce/kernel/kernel.h"
#include "ce/modules/modules.h"
#include "ce/net/winsock.h"
#include "ce/net/winsock_internal.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <map>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <mutex>
#include <poll.h>
#include <thread>
#include <vector>

using namespace ce::winsock::detail;

namespace {

struct Registration {
    WSAEVENT event = nullptr;
    long mask = 0;
    long enabled = 0;
    long recorded = 0;
    int errors[FD_MAX_EVENTS] = {};
    bool connecting = false;
    // A stream socket that neither listens, connects nor is connected. The
    // host reports it hung up, which is no close of a connection, so it is
    // not watched until connect or listen is called.
    bool unused = false;
    unsigned generation = 0;
};

struct Table {
    std::mutex lock;
    std::map<SOCKET, Registration> sockets;
    unsigned generation = 0;
    bool watching = false;
};
Table& TheTable() {
    static Table* table = new Table; // the watcher may outlive static destruction
    return *table;
}

int Bit(long event) {
    int bit = 0;
    while (event > 1)
        event >>= 1, ++bit;
    return bit;
}

void Record(Registration& r, long event, int error, std::vector<WSAEVENT>& signal) {
    r.recorded |= event;
    r.errors[Bit(event)] = error;
    r.enabled &= ~event;
    signal.push_back(r.event);
}

int PendingBytes(int fd) {
    int n = 0;
    return ::ioctl(fd, 0x541B /* host FIONREAD */, &n) == 0 ? n : 0;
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

bool Connected(int fd) {
    if (Datagram(fd)) return true;
    sockaddr_storage peer{};
    socklen_t len = sizeof peer;
    return ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) == 0;
}

void Watch() {
    Table& t = TheTable();
    for (;;) {
        std::vector<pollfd> fds;
        std::vector<std::pair<SOCKET, unsigned>> who;
        {
            std::lock_guard<std::mutex> guard(t.lock);
            for (auto& [s, r] : t.sockets) {
                if (r.unused) continue;
                long wanted = r.mask & r.enabled;
                short events = 0;
                if (wanted & (FD_READ | FD_ACCEPT | FD_CLOSE)) events |= POLLIN | POLLRDHUP;
                if (wanted & FD_OOB) events |= POLLPRI;
                if ((wanted & FD_WRITE) || ((wanted & FD_CONNECT) && r.connecting))
                    events |= POLLOUT;
                if (!events) continue;
                fds.push_back(pollfd{static_cast<int>(s), events, 0});
                who.emplace_back(s, r.generation);
            }
        }
        if (fds.empty()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        int n = ::poll(fds.data(), fds.size(), 5);
        if (n <= 0) continue;
        std::vector<WSAEVENT> signal;
        {
            std::lock_guard<std::mutex> guard(t.lock);
            for (size_t i = 0; i < fds.size(); ++i) {
                short rev = fds[i].revents;
                if (!rev || (rev & POLLNVAL)) continue;
                auto it = t.sockets.find(who[i].first);
                if (it == t.sockets.end() || it->second.generation != who[i].second) continue;
                Registration& r = it->second;
                int fd = fds[i].fd;
                long wanted = r.mask & r.enabled;
                if (r.connecting && (rev & (POLLOUT | POLLERR | POLLHUP))) {
                    int err = 0;
                    socklen_t len = sizeof err;
                    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
                    r.connecting = false;
                    if (wanted & FD_CONNECT)
                        Record(r, FD_CONNECT, ce::WinsockFromErrno(err), signal);
                    if (err) continue;
                }
                if ((wanted & FD_WRITE) && (rev & POLLOUT) && Connected(fd))
                    Record(r, FD_WRITE, 0, signal);
                if ((wanted & FD_OOB) && (rev & POLLPRI)) Record(r, FD_OOB, 0, signal);
                if (rev & (POLLIN | POLLRDHUP | POLLHUP | POLLERR)) {
                    if (Listening(fd)) {
                        if (wanted & FD_ACCEPT) Record(r, FD_ACCEPT, 0, signal);
                    } else if (PendingBytes(fd) > 0) {
                        if (wanted & FD_READ) Record(r, FD_READ, 0, signal);
                    } else if ((rev & (POLLRDHUP | POLLHUP | POLLERR)) && (wanted & FD_CLOSE)) {
                        int err = 0;
                        socklen_t len = sizeof err;
                        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
                        Record(r, FD_CLOSE, ce::WinsockFromErrno(err), signal);
                    } else if (rev & (POLLRDHUP | POLLHUP | POLLERR)) {
                        r.enabled &= ~FD_READ; // end of stream: nothing more to read
                    } else if ((rev & POLLIN) && (wanted & FD_READ) && Datagram(fd)) {
                        Record(r, FD_READ, 0, signal); // a datagram of no bytes
                    }
                }
            }
            // Under the lock, so that an enumeration never resets the event
            // between a record and its signal.
            for (WSAEVENT e : signal)
                SetEvent(e);
        }
    }
}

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
    t.sockets.erase(s);
}

void EventsReenable(SOCKET s, long events) {
    Table& t = TheTable();
    std::lock_guard<std::mutex> guard(t.lock);
    auto it = t.sockets.find(s);
    if (it == t.sockets.end()) return;
    it->second.enabled |= events;
    if (events & FD_CONNECT) it->second.connecting = true;
    if (events & (FD_CONNECT | FD_ACCEPT)) it->second.unused = false;
}

} // namespace ce::winsock::detail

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
    if (events == 0 || event == nullptr) {
        t.sockets.erase(s);
        return 0;
    }
    if (!ce::HandleAs<ce::Waitable>(event)) return Fail(WSAEINVAL);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK); // as on the device
    Registration& r = t.sockets[s];
    r = Registration{};
    r.event = event;
    r.mask = events;
    r.enabled = FD_READ | FD_WRITE | FD_OOB | FD_ACCEPT | FD_CONNECT | FD_CLOSE;
    r.generation = ++t.generation;
    if (!Datagram(fd) && !Listening(fd) && !Connected(fd)) {
        r.connecting = SynSent(fd);
        r.unused = !r.connecting;
    }
    if (!t.watching) {
        t.watching = true;
        std::thread(Watch).detach();
    }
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
