#include "ssh/net/net.h"

const char* net_error_text(int code) {
    switch (code) {
    case WSAEINTR:
        return "Network error: Interrupted function call";
    case WSAEACCES:
        return "Network error: Permission denied";
    case WSAEFAULT:
        return "Network error: Bad address";
    case WSAEINVAL:
        return "Network error: Invalid argument";
    case WSAEMFILE:
        return "Network error: Too many open files";
    case WSAEWOULDBLOCK:
        return "Network error: Resource temporarily unavailable";
    case WSAEINPROGRESS:
        return "Network error: Operation now in progress";
    case WSAEALREADY:
        return "Network error: Operation already in progress";
    case WSAENOTSOCK:
        return "Network error: Socket operation on non-socket";
    case WSAEDESTADDRREQ:
        return "Network error: Destination address required";
    case WSAEMSGSIZE:
        return "Network error: Message too long";
    case WSAEPROTOTYPE:
        return "Network error: Protocol wrong type for socket";
    case WSAENOPROTOOPT:
        return "Network error: Bad protocol option";
    case WSAEPROTONOSUPPORT:
        return "Network error: Protocol not supported";
    case WSAESOCKTNOSUPPORT:
        return "Network error: Socket type not supported";
    case WSAEOPNOTSUPP:
        return "Network error: Operation not supported";
    case WSAEPFNOSUPPORT:
        return "Network error: Protocol family not supported";
    case WSAEAFNOSUPPORT:
        return "Network error: Address family not supported by protocol family";
    case WSAEADDRINUSE:
        return "Network error: Address already in use";
    case WSAEADDRNOTAVAIL:
        return "Network error: Cannot assign requested address";
    case WSAENETDOWN:
        return "Network error: Network is down";
    case WSAENETUNREACH:
        return "Network error: Network is unreachable";
    case WSAENETRESET:
        return "Network error: Network dropped connection on reset";
    case WSAECONNABORTED:
        return "Network error: Software caused connection abort";
    case WSAECONNRESET:
        return "Network error: Connection reset by peer";
    case WSAENOBUFS:
        return "Network error: No buffer space available";
    case WSAEISCONN:
        return "Network error: Socket is already connected";
    case WSAENOTCONN:
        return "Network error: Socket is not connected";
    case WSAESHUTDOWN:
        return "Network error: Cannot send after socket shutdown";
    case WSAETIMEDOUT:
        return "Network error: Connection timed out";
    case WSAECONNREFUSED:
        return "Network error: Connection refused";
    case WSAEHOSTDOWN:
        return "Network error: Host is down";
    case WSAEHOSTUNREACH:
        return "Network error: No route to host";
    case WSAEPROCLIM:
        return "Network error: Too many processes";
    case WSAEDISCON:
        return "Network error: Graceful shutdown in progress";
    default:
        return "Unknown network error";
    }
}
