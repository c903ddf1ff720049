// WinSock of the device over the host's BSD sockets.
//
// The address structures (sockaddr, sockaddr_in, in_addr, hostent, timeval,
// linger) and the byte-order and dotted-address helpers (htons, ntohl,
// inet_addr, inet_ntoa) are the host's own: their layout and behaviour match
// what the device's code relies on. The calls whose behaviour differs (error
// codes through WSAGetLastError, the device's fd_set, no SIGPIPE, the
// reported send buffer size, broadcasts kept on this machine) are the
// stand-in's: overloads for a SOCKET, or macros where the host's namesake
// has the very same signature. A SOCKET's value is the host descriptor.
#pragma once

#include "ce/runtime/types.h"

#include <concepts>

// The host headers come first so that the renaming below never reaches them.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

using SOCKET = UINT_PTR;
using WSAEVENT = HANDLE;
using u_long = unsigned long;
using u_short = unsigned short;
using u_int = unsigned int;
using u_char = unsigned char;

#define INVALID_SOCKET (static_cast<SOCKET>(~0))
#define SOCKET_ERROR (-1)
#define WSA_INVALID_EVENT (static_cast<WSAEVENT>(nullptr))

// ioctlsocket commands with the device's values.
#undef FIONREAD
#undef FIONBIO
#define FIONREAD 0x4004667Fl
#define FIONBIO 0x8004667El
#undef SIOCATMARK
#define SIOCATMARK 0x40047307l

// WinSock error codes.
#define WSAEINTR 10004
#define WSAEBADF 10009
#define WSAEACCES 10013
#define WSAEFAULT 10014
#define WSAEINVAL 10022
#define WSAEMFILE 10024
#define WSAEWOULDBLOCK 10035
#define WSAEINPROGRESS 10036
#define WSAEALREADY 10037
#define WSAENOTSOCK 10038
#define WSAEDESTADDRREQ 10039
#define WSAEMSGSIZE 10040
#define WSAEPROTOTYPE 10041
#define WSAENOPROTOOPT 10042
#define WSAEPROTONOSUPPORT 10043
#define WSAESOCKTNOSUPPORT 10044
#define WSAEOPNOTSUPP 10045
#define WSAEPFNOSUPPORT 10046
#define WSAEAFNOSUPPORT 10047
#define WSAEADDRINUSE 10048
#define WSAEADDRNOTAVAIL 10049
#define WSAENETDOWN 10050
#define WSAENETUNREACH 10051
#define WSAENETRESET 10052
#define WSAECONNABORTED 10053
#define WSAECONNRESET 10054
#define WSAENOBUFS 10055
#define WSAEISCONN 10056
#define WSAENOTCONN 10057
#define WSAESHUTDOWN 10058
#define WSAETIMEDOUT 10060
#define WSAECONNREFUSED 10061
#define WSAEHOSTDOWN 10064
#define WSAEHOSTUNREACH 10065
#define WSAEPROCLIM 10067
#define WSASYSNOTREADY 10091
#define WSAVERNOTSUPPORTED 10092
#define WSANOTINITIALISED 10093
#define WSAHOST_NOT_FOUND 11001
#define WSATRY_AGAIN 11002
#define WSANO_RECOVERY 11003
#define WSANO_DATA 11004

// Network events of WSAEventSelect.
#define FD_READ 0x01
#define FD_WRITE 0x02
#define FD_OOB 0x04
#define FD_ACCEPT 0x08
#define FD_CONNECT 0x10
#define FD_CLOSE 0x20
#define FD_MAX_EVENTS 10
#define FD_READ_BIT 0
#define FD_WRITE_BIT 1
#define FD_OOB_BIT 2
#define FD_ACCEPT_BIT 3
#define FD_CONNECT_BIT 4
#define FD_CLOSE_BIT 5

#define MAKEWORD(a, b)                                                                             \
    (static_cast<WORD>((static_cast<BYTE>(a)) | (static_cast<WORD>(static_cast<BYTE>(b)) << 8)))

struct WSADATA {
    WORD wVersion;
    WORD wHighVersion;
    char szDescription[257];
    char szSystemStatus[129];
    unsigned short iMaxSockets;
    unsigned short iMaxUdpDg;
    char* lpVendorInfo;
};
using LPWSADATA = WSADATA*;

struct WSANETWORKEVENTS {
    long lNetworkEvents;
    int iErrorCode[FD_MAX_EVENTS];
};
using LPWSANETWORKEVENTS = WSANETWORKEVENTS*;

// The device's fd_set: a count and an array of sockets.
#undef FD_SETSIZE
#undef FD_SET
#undef FD_CLR
#undef FD_ZERO
#undef FD_ISSET
#define FD_SETSIZE 64
struct ce_fd_set {
    u_int fd_count;
    SOCKET fd_array[FD_SETSIZE];
};
#define fd_set ce_fd_set

int __WSAFDIsSet(SOCKET s, ce_fd_set* set);
#define FD_ISSET(s, set) __WSAFDIsSet(static_cast<SOCKET>(s), (set))
#define FD_ZERO(set) ((set)->fd_count = 0)
#define FD_SET(s, set)                                                                             \
    do {                                                                                           \
        ce_fd_set* ce_set_ = (set);                                                                \
        SOCKET ce_s_ = static_cast<SOCKET>(s);                                                     \
        u_int ce_i_ = 0;                                                                           \
        while (ce_i_ < ce_set_->fd_count && ce_set_->fd_array[ce_i_] != ce_s_)                     \
            ++ce_i_;                                                                               \
        if (ce_i_ == ce_set_->fd_count && ce_set_->fd_count < FD_SETSIZE)                          \
            ce_set_->fd_array[ce_set_->fd_count++] = ce_s_;                                        \
    } while (0)
#define FD_CLR(s, set)                                                                             \
    do {                                                                                           \
        ce_fd_set* ce_set_ = (set);                                                                \
        SOCKET ce_s_ = static_cast<SOCKET>(s);                                                     \
        for (u_int ce_i_ = 0; ce_i_ < ce_set_->fd_count; ++ce_i_)                                  \
            if (ce_set_->fd_array[ce_i_] == ce_s_) {                                               \
                ce_set_->fd_array[ce_i_] = ce_set_->fd_array[--ce_set_->fd_count];                 \
                break;                                                                             \
            }                                                                                      \
    } while (0)

int WSAStartup(WORD version, LPWSADATA data);
int WSACleanup();
int WSAGetLastError();
void WSASetLastError(int code);

// The calls whose host namesakes take an int descriptor are overloads for a
// SOCKET; those with the host's very signature are reached through a macro.
namespace ce::winsock {
SOCKET Socket(int af, int type, int protocol);
hostent* GetHostByName(const char* name);
int GetHostName(char* name, int length);
} // namespace ce::winsock
inline SOCKET ce_winsock_socket(int af, int type, int protocol) {
    return ::ce::winsock::Socket(af, type, protocol);
}
inline hostent* ce_winsock_gethostbyname(const char* name) {
    return ::ce::winsock::GetHostByName(name);
}
inline int ce_winsock_gethostname(char* name, int length) {
    return ::ce::winsock::GetHostName(name, length);
}
#define socket(af, type, protocol) ce_winsock_socket(af, type, protocol)
#define gethostbyname(name) ce_winsock_gethostbyname(name)
#define gethostname(name, length) ce_winsock_gethostname(name, static_cast<int>(length))

namespace ce::winsock {
int Connect(SOCKET s, const sockaddr* name, int length);
int Bind(SOCKET s, const sockaddr* name, int length);
int Listen(SOCKET s, int backlog);
SOCKET Accept(SOCKET s, sockaddr* address, int* length);
int Send(SOCKET s, const char* buffer, int length, int flags);
int Recv(SOCKET s, char* buffer, int length, int flags);
int SendTo(SOCKET s, const char* buffer, int length, int flags, const sockaddr* to, int tolen);
int RecvFrom(SOCKET s, char* buffer, int length, int flags, sockaddr* from, int* fromlen);
int Shutdown(SOCKET s, int how);
int SetSockOpt(SOCKET s, int level, int name, const char* value, int length);
int GetSockOpt(SOCKET s, int level, int name, char* value, int* length);
} // namespace ce::winsock

// These take exactly a SOCKET (a host descriptor passed as int reaches the
// host's call) and lengths of any integer type, so that overload resolution
// never wavers between the two.
template <std::same_as<SOCKET> S>
inline int connect(S s, const sockaddr* name, std::integral auto length) {
    return ::ce::winsock::Connect(s, name, static_cast<int>(length));
}
template <std::same_as<SOCKET> S>
inline int bind(S s, const sockaddr* name, std::integral auto length) {
    return ::ce::winsock::Bind(s, name, static_cast<int>(length));
}
template <std::same_as<SOCKET> S> inline int listen(S s, int backlog) {
    return ::ce::winsock::Listen(s, backlog);
}
template <std::same_as<SOCKET> S> inline SOCKET accept(S s, sockaddr* address, int* length) {
    return ::ce::winsock::Accept(s, address, length);
}
int select(int nfds, ce_fd_set* readfds, ce_fd_set* writefds, ce_fd_set* exceptfds,
           const timeval* timeout);
template <std::same_as<SOCKET> S>
inline int send(S s, const char* buffer, std::integral auto length, int flags) {
    return ::ce::winsock::Send(s, buffer, static_cast<int>(length), flags);
}
template <std::same_as<SOCKET> S>
inline int recv(S s, char* buffer, std::integral auto length, int flags) {
    return ::ce::winsock::Recv(s, buffer, static_cast<int>(length), flags);
}
template <std::same_as<SOCKET> S>
inline int sendto(S s, const char* buffer, std::integral auto length, int flags, const sockaddr* to,
                  std::integral auto tolen) {
    return ::ce::winsock::SendTo(s, buffer, static_cast<int>(length), flags, to,
                                 static_cast<int>(tolen));
}
template <std::same_as<SOCKET> S>
inline int recvfrom(S s, char* buffer, std::integral auto length, int flags, sockaddr* from,
                    int* fromlen) {
    return ::ce::winsock::RecvFrom(s, buffer, static_cast<int>(length), flags, from, fromlen);
}
template <std::same_as<SOCKET> S> inline int shutdown(S s, int how) {
    return ::ce::winsock::Shutdown(s, how);
}
template <std::same_as<SOCKET> S>
inline int setsockopt(S s, int level, int name, const char* value, std::integral auto length) {
    return ::ce::winsock::SetSockOpt(s, level, name, value, static_cast<int>(length));
}
template <std::same_as<SOCKET> S>
inline int getsockopt(S s, int level, int name, char* value, int* length) {
    return ::ce::winsock::GetSockOpt(s, level, name, value, length);
}
int getsockname(SOCKET s, sockaddr* name, int* length);
int getpeername(SOCKET s, sockaddr* name, int* length);

int closesocket(SOCKET s);
int ioctlsocket(SOCKET s, long command, u_long* argument);

// Run-time loaded WinSock 2 entries ("ws2.dll", "ws2_32.dll").
SOCKET WSASocketW(int af, int type, int protocol, void* info, unsigned group, DWORD flags);
WSAEVENT WSACreateEvent();
BOOL WSACloseEvent(WSAEVENT event);
BOOL WSASetEvent(WSAEVENT event);
BOOL WSAResetEvent(WSAEVENT event);
int WSAEventSelect(SOCKET s, WSAEVENT event, long events);
int WSAEnumNetworkEvents(SOCKET s, WSAEVENT event, LPWSANETWORKEVENTS events);

#define WSAEDISCON 10101
#define WSATYPE_NOT_FOUND 10109

// The interface list of WSAIoctl: 76-byte entries as on the device.
#define SIO_GET_INTERFACE_LIST 0x4004747F
union sockaddr_gen {
    sockaddr Address;
    sockaddr_in AddressIn;
    unsigned char pad[24];
};
struct INTERFACE_INFO {
    DWORD iiFlags;
    sockaddr_gen iiAddress;
    sockaddr_gen iiBroadcastAddress;
    sockaddr_gen iiNetmask;
};
int WSAIoctl(SOCKET s, DWORD code, void* in, DWORD inLength, void* out, DWORD outLength,
             DWORD* returned, void* overlapped, void* completion);
static_assert(sizeof(INTERFACE_INFO) == 76);
int WSAAddressToStringA(sockaddr* address, DWORD length, void* protocolInfo, char* out,
                        DWORD* outLength);

namespace ce {
// The WinSock code that matches a host errno value.
int WinsockFromErrno(int err);
} // namespace ce

#define SD_RECEIVE 0
#define SD_SEND 1
#define SD_BOTH 2
