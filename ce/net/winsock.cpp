// WinSock start-up, errors, and the socket calls over the host's sockets.
#include "ce/net/winsock.h"

#include "ce/device/root.h"
#include "ce/runtime/errors.h"
#include "ce/net/winsock_internal.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>

namespace ce {

int WinsockFromErrno(int err) {
    switch (err) {
    case 0:
        return 0;
    case EINTR:
        return WSAEINTR;
    case EACCES:
    case EPERM:
        return WSAEACCES;
    case EFAULT:
        return WSAEFAULT;
    case EINVAL:
        return WSAEINVAL;
    case EMFILE:
    case ENFILE:
        return WSAEMFILE;
    case EAGAIN:
    case EINPROGRESS:
        return WSAEWOULDBLOCK; // a pending connect reads as would-block
    case EALREADY:
        return WSAEALREADY;
    case EBADF:
    case ENOTSOCK:
        return WSAENOTSOCK;
    case EDESTADDRREQ:
        return WSAEDESTADDRREQ;
    case EMSGSIZE:
        return WSAEMSGSIZE;
    case EPROTOTYPE:
        return WSAEPROTOTYPE;
    case ENOPROTOOPT:
        return WSAENOPROTOOPT;
    case EPROTONOSUPPORT:
        return WSAEPROTONOSUPPORT;
    case EOPNOTSUPP:
        return WSAEOPNOTSUPP;
    case EAFNOSUPPORT:
        return WSAEAFNOSUPPORT;
    case EADDRINUSE:
        return WSAEADDRINUSE;
    case EADDRNOTAVAIL:
        return WSAEADDRNOTAVAIL;
    case ENETDOWN:
        return WSAENETDOWN;
    case ENETUNREACH:
        return WSAENETUNREACH;
    case ENETRESET:
        return WSAENETRESET;
    case ECONNABORTED:
        return WSAECONNABORTED;
    case EPIPE:
    case ECONNRESET:
        return WSAECONNRESET;
    case ENOBUFS:
    case ENOMEM:
        return WSAENOBUFS;
    case EISCONN:
        return WSAEISCONN;
    case ENOTCONN:
        return WSAENOTCONN;
    case ESHUTDOWN:
        return WSAESHUTDOWN;
    case ETIMEDOUT:
        return WSAETIMEDOUT;
    case ECONNREFUSED:
        return WSAECONNREFUSED;
    case EHOSTDOWN:
        return WSAEHOSTDOWN;
    case EHOSTUNREACH:
        return WSAEHOSTUNREACH;
    default:
        return WSAEINVAL;
    }
}

namespace winsock::detail {

namespace {
std::atomic<int> g_startups{0};

struct SocketFacts {
    std::mutex lock;
    std::map<SOCKET, int> sendBuffer; // the size the program set
};
SocketFacts& Facts() {
    static SocketFacts* facts = new SocketFacts;
    return *facts;
}
} // namespace

int Fail(int code) {
    WSASetLastError(code);
    return SOCKET_ERROR;
}
int FailFromErrno() {
    return Fail(WinsockFromErrno(errno));
}
bool Started() {
    return g_startups.load() > 0;
}

void NoteSendBufferSet(SOCKET s, int size) {
    std::lock_guard<std::mutex> guard(Facts().lock);
    Facts().sendBuffer[s] = size;
}
bool SendBufferSet(SOCKET s, int* size) {
    std::lock_guard<std::mutex> guard(Facts().lock);
    auto it = Facts().sendBuffer.find(s);
    if (it == Facts().sendBuffer.end()) return false;
    *size = it->second;
    return true;
}
void ForgetSocket(SOCKET s) {
    std::lock_guard<std::mutex> guard(Facts().lock);
    Facts().sendBuffer.erase(s);
}

int StartupCount() {
    return g_startups.load();
}
void AddStartup(int delta) {
    g_startups.fetch_add(delta);
}

} // namespace winsock::detail
} // namespace ce

using namespace ce::winsock::detail;

namespace {
int Fd(SOCKET s) {
    return static_cast<int>(s);
}
bool BadSocket(SOCKET s) {
    return s == INVALID_SOCKET || s > 0x7FFFFFFF;
}

// The host holds back the acknowledgement of received bytes for 40 ms or more
// once a connection turns interactive; a peer whose Nagle algorithm waits for
// it then keeps its next small segment back as long. The acknowledgement of
// what a read took goes out at once instead (a no-op on other than TCP); on
// an event-selected socket it waits for its thread's next wait, so that a
// reply sent before then carries it and no bare acknowledgement is needed.
void AcknowledgeAtOnce(int fd) {
    int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
}

// The device keeps IPv4 broadcasts on this machine: they go to the address
// profile.ini names ([Network] BroadcastAddress, default loopback).
sockaddr_in RedirectBroadcast(const sockaddr_in& to) {
    sockaddr_in out = to;
    if (to.sin_addr.s_addr == htonl(INADDR_BROADCAST)) {
        std::string text = ce::ProfileGet("Network", "BroadcastAddress", "127.0.0.1");
        in_addr a{};
        out.sin_addr.s_addr = inet_aton(text.c_str(), &a) ? a.s_addr : htonl(INADDR_LOOPBACK);
    }
    return out;
}
} // namespace

namespace ce::winsock::detail {
int StartupCount();
void AddStartup(int delta);
} // namespace ce::winsock::detail

int WSAStartup(WORD version, LPWSADATA data) {
    BYTE major = static_cast<BYTE>(version & 0xFF);
    if (major < 1) return WSAVERNOTSUPPORTED;
    if (data) {
        std::memset(data, 0, sizeof *data);
        data->wVersion = major >= 2 ? MAKEWORD(2, 2) : version;
        data->wHighVersion = MAKEWORD(2, 2);
        std::strcpy(data->szDescription, "WinSock 2.2");
        std::strcpy(data->szSystemStatus, "Running");
        data->iMaxSockets = 1024;
        data->iMaxUdpDg = 65467;
    }
    RegisterWinsock2Library();
    AddStartup(1);
    return 0;
}

int WSACleanup() {
    if (StartupCount() <= 0) return Fail(WSANOTINITIALISED);
    AddStartup(-1);
    return 0;
}

int WSAGetLastError() {
    return static_cast<int>(GetLastError());
}
void WSASetLastError(int code) {
    SetLastError(static_cast<DWORD>(code));
}

namespace ce::winsock {
SOCKET Socket(int af, int type, int protocol) {
    int fd = (::socket)(af, type | SOCK_CLOEXEC, protocol);
    if (fd < 0) return FailFromErrno(), INVALID_SOCKET;
    ForgetSocket(static_cast<SOCKET>(fd));
    return static_cast<SOCKET>(fd);
}
} // namespace ce::winsock

int closesocket(SOCKET s) {
    if (BadSocket(s)) return Fail(WSAENOTSOCK);
    EventsForget(s);
    ForgetSocket(s);
    if (::close(Fd(s)) != 0) return FailFromErrno();
    return 0;
}

int ce::winsock::Connect(SOCKET s, const sockaddr* name, int length) {
    if (BadSocket(s)) return Fail(WSAENOTSOCK);
    EventsAcknowledgeOwed(); // the connect may block
    if (::connect(Fd(s), name, static_cast<socklen_t>(length)) != 0) {
        int err = errno;
        if (err == EINPROGRESS) EventsReenable(s, FD_CONNECT | FD_WRITE);
        return Fail(ce::WinsockFromErrno(err));
    }
    EventsReenable(s, FD_CONNECT | FD_WRITE);
    return 0;
}

int ce::winsock::Bind(SOCKET s, const sockaddr* name, int length) {
    if (BadSocket(s)) return Fail(WSAENOTSOCK);
    return ::bind(Fd(s), name, static_cast<socklen_t>(length)) == 0 ? 0 : FailFromErrno();
}

int ce::winsock::Listen(SOCKET s, int backlog) {
    if (BadSocket(s)) return Fail(WSAENOTSOCK);
    if (::listen(Fd(s), backlog) != 0) return FailFromErrno();
    EventsReenable(s, FD_ACCEPT);
    return 0;
}

SOCKET ce::winsock::Accept(SOCKET s, sockaddr* address, int* length) {
    if (BadSocket(s)) return Fail(WSAENOTSOCK), INVALID_SOCKET;
    socklen_t len = length ? static_cast<socklen_t>(*length) : 0;
    EventsAcknowledgeOwed(); // the accept may block
    int fd = ::accept4(Fd(s), address, length ? &len : nullptr, SOCK_CLOEXEC);
    EventsReenable(s, FD_ACCEPT);
    if (fd < 0) return FailFromErrno(), INVALID_SOCKET;
    if (length) *length = static_cast<int>(len);
    return static_cast<SOCKET>(fd);
}

int ce::winsock::Send(SOCKET s, const char* buffer, int length, int flags) {
    if (BadSocket(s)) return Fail(WSAENOTSOCK);
    ssize_t n = ::send(Fd(s), static_cast<const void*>(buffer), static_cast<size_t>(length),
                       flags | MSG_NOSIGNAL);
    if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) EventsReenable(s, FD_WRITE);
        return FailFromErrno();
    }
    return static_cast<int>(n);
}

int ce::winsock::Recv(SOCKET s, char* buffer, int length, int flags) {
    if (BadSocket(s)) return Fail(WSAENOTSOCK);
    EventsAcknowledgeOwed(); // the recv may block
    ssize_t n = ::recv(Fd(s), static_cast<void*>(buffer), static_cast<size_t>(length), flags);
    // errno matters only when n < 0
    if (n > 0 && !EventsOweAcknowledgement(s)) AcknowledgeAtOnce(Fd(s));
    EventsReenable(s, FD_READ | FD_OOB);
    return n < 0 ? FailFromErrno() : static_cast<int>(n);
}

int ce::winsock::SendTo(SOCKET s, const char* buffer, int length, int flags, const sockaddr* to,
                        int tolen) {
    if (BadSocket(s)) return Fail(WSAENOTSOCK);
    sockaddr_in redirected{};
    if (to && tolen >= static_cast<int>(sizeof(sockaddr_in)) && to->sa_family == AF_INET) {
        redirected = RedirectBroadcast(*reinterpret_cast<const sockaddr_in*>(to));
        to = reinterpret_cast<const sockaddr*>(&redirected);
        tolen = sizeof redirected;
    }
    ssize_t n = ::sendto(Fd(s), static_cast<const void*>(buffer), static_cast<size_t>(length),
                         flags | MSG_NOSIGNAL, to, static_cast<socklen_t>(tolen));
    return n < 0 ? FailFromErrno() : static_cast<int>(n);
}

int ce::winsock::RecvFrom(SOCKET s, char* buffer, int length, int flags, sockaddr* from,
                          int* fromlen) {
    if (BadSocket(s)) return Fail(WSAENOTSOCK);
    socklen_t len = fromlen ? static_cast<socklen_t>(*fromlen) : 0;
    EventsAcknowledgeOwed(); // the recv may block
    ssize_t n = ::recvfrom(Fd(s), static_cast<void*>(buffer), static_cast<size_t>(length), flags,
                           from, fromlen ? &len : nullptr);
    EventsReenable(s, FD_READ);
    if (n < 0) return FailFromErrno();
    if (fromlen) *fromlen = static_cast<int>(len);
    return static_cast<int>(n);
}

int ce::winsock::Shutdown(SOCKET s, int how) {
    if (BadSocket(s)) return Fail(WSAENOTSOCK);
    int host = how == SD_RECEIVE ? SHUT_RD : how == SD_SEND ? SHUT_WR : SHUT_RDWR;
    return ::shutdown(Fd(s), host) == 0 ? 0 : FailFromErrno();
}

int ioctlsocket(SOCKET s, long command, u_long* argument) {
    if (BadSocket(s)) return Fail(WSAENOTSOCK);
    if (!argument) return Fail(WSAEFAULT);
    if (command == FIONBIO) {
        int flags = ::fcntl(Fd(s), F_GETFL);
        if (flags < 0) return FailFromErrno();
        flags = *argument ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
        return ::fcntl(Fd(s), F_SETFL, flags) == 0 ? 0 : FailFromErrno();
    }
    if (command == static_cast<long>(FIONREAD)) {
        int pending = 0;
        if (::ioctl(Fd(s), 0x541B /* host FIONREAD */, &pending) != 0) return FailFromErrno();
        *argument = static_cast<u_long>(pending);
        return 0;
    }
    if (command == static_cast<long>(SIOCATMARK)) {
        // True unless urgent data waits ahead of the read position: the
        // host's mark is asked only when urgent data waits at all.
        pollfd p{Fd(s), POLLPRI, 0};
        if (::poll(&p, 1, 0) < 0) return FailFromErrno();
        if (p.revents & POLLNVAL) {
            errno = EBADF;
            return FailFromErrno();
        }
        bool urgent = (p.revents & POLLPRI) != 0;
        int mark = 1;
        if (urgent && ::ioctl(Fd(s), 0x8905 /* host SIOCATMARK */, &mark) != 0)
            return FailFromErrno();
        *argument = mark ? 1 : 0;
        return 0;
    }
    return Fail(WSAEINVAL);
}

int ce::winsock::SetSockOpt(SOCKET s, int level, int name, const char* value, int length) {
    if (BadSocket(s)) return Fail(WSAENOTSOCK);
    if (level == SOL_SOCKET && name == SO_RCVTIMEO && value &&
        length == static_cast<int>(sizeof(DWORD))) {
        // The device takes the time-out in milliseconds.
        DWORD ms = 0;
        std::memcpy(&ms, value, sizeof ms);
        timeval tv{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>((ms % 1000) * 1000)};
        return ::setsockopt(Fd(s), level, name, &tv, sizeof tv) == 0 ? 0 : FailFromErrno();
    }
    if (::setsockopt(Fd(s), level, name, static_cast<const void*>(value),
                     static_cast<socklen_t>(length)) != 0)
        return FailFromErrno();
    if (level == SOL_SOCKET && name == SO_SNDBUF && value &&
        length >= static_cast<int>(sizeof(int))) {
        int size = 0;
        std::memcpy(&size, value, sizeof size);
        NoteSendBufferSet(s, size);
    }
    return 0;
}

int ce::winsock::GetSockOpt(SOCKET s, int level, int name, char* value, int* length) {
    if (BadSocket(s)) return Fail(WSAENOTSOCK);
    if (!value || !length) return Fail(WSAEFAULT);
    if (level == SOL_SOCKET && name == SO_SNDBUF && *length >= static_cast<int>(sizeof(int))) {
        // Linux reports twice what was set; the device reports what was set,
        // and before that its own default.
        int size = 0;
        if (!SendBufferSet(s, &size))
            size = static_cast<int>(ce::ProfileGetInt("Network", "SendBufferSize", 8192));
        std::memcpy(value, &size, sizeof size);
        *length = sizeof size;
        return 0;
    }
    if (level == SOL_SOCKET && name == SO_ERROR && *length >= static_cast<int>(sizeof(int))) {
        int err = 0;
        socklen_t len = sizeof err;
        if (::getsockopt(Fd(s), level, name, &err, &len) != 0) return FailFromErrno();
        int code = ce::WinsockFromErrno(err);
        std::memcpy(value, &code, sizeof code);
        *length = sizeof code;
        return 0;
    }
    if (level == SOL_SOCKET && name == SO_RCVTIMEO && *length >= static_cast<int>(sizeof(DWORD))) {
        timeval tv{};
        socklen_t len = sizeof tv;
        if (::getsockopt(Fd(s), level, name, &tv, &len) != 0) return FailFromErrno();
        DWORD ms = static_cast<DWORD>(tv.tv_sec * 1000 + tv.tv_usec / 1000);
        std::memcpy(value, &ms, sizeof ms);
        *length = sizeof ms;
        return 0;
    }
    socklen_t len = static_cast<socklen_t>(*length);
    if (::getsockopt(Fd(s), level, name, static_cast<void*>(value), &len) != 0)
        return FailFromErrno();
    *length = static_cast<int>(len);
    return 0;
}
