// The WinSock 2 entries beyond the five event calls that the SSH client's
// network layer looks up by name: address-information lookup with its error
// texts, address-to-text, the socket control call with the urgent mark and
// the interface list. Each is a built-in export of "ws2.dll" and
// "ws2_32.dll", so a caller that finds one missing takes its other road.
#include "ce/device/adapters.h"
#include "ce/modules/modules.h"
#include "ce/net/winsock.h"
#include "ce/net/winsock_internal.h"

#include <cstdio>
#include <cstring>
#include <net/if.h>
#include <vector>

using namespace ce::winsock::detail;

namespace {

int WinsockFromGai(int code) {
    switch (code) {
    case 0:
        return 0;
    case EAI_NONAME:
    case EAI_NODATA:
        return WSAHOST_NOT_FOUND;
    case EAI_AGAIN:
        return WSATRY_AGAIN;
    case EAI_FAIL:
        return WSANO_RECOVERY;
    case EAI_FAMILY:
        return WSAEAFNOSUPPORT;
    case EAI_MEMORY:
        return WSAENOBUFS;
    case EAI_SERVICE:
        return WSATYPE_NOT_FOUND;
    default:
        return WSAEINVAL;
    }
}

int WSAAPI_getaddrinfo(const char* node, const char* service, const addrinfo* hints,
                       addrinfo** result) {
    int rc = ::getaddrinfo(node, service, hints, result);
    int code = WinsockFromGai(rc);
    WSASetLastError(code);
    return code;
}

void WSAAPI_freeaddrinfo(addrinfo* list) {
    if (list) ::freeaddrinfo(list);
}

const char* WSAAPI_gai_strerror(int code) {
    switch (code) {
    case WSAHOST_NOT_FOUND:
        return "No such host is known.";
    case WSATRY_AGAIN:
        return "This is usually a temporary error during hostname resolution.";
    case WSANO_RECOVERY:
        return "A non-recoverable error occurred during a database lookup.";
    case WSAEAFNOSUPPORT:
        return "An address incompatible with the requested protocol was used.";
    case WSAENOBUFS:
        return "Not enough memory is available.";
    case WSATYPE_NOT_FOUND:
        return "The specified class was not found.";
    default:
        return "An invalid argument was supplied.";
    }
}

} // namespace

int WSAAddressToStringA(sockaddr* address, DWORD length, void*, char* out, DWORD* outLength) {
    if (!address || !outLength) return Fail(WSAEFAULT);
    char host[INET6_ADDRSTRLEN] = {};
    char text[INET6_ADDRSTRLEN + 16] = {};
    if (address->sa_family == AF_INET && length >= sizeof(sockaddr_in)) {
        auto* in = reinterpret_cast<sockaddr_in*>(address);
        ::inet_ntop(AF_INET, &in->sin_addr, host, sizeof host);
        if (in->sin_port)
            std::snprintf(text, sizeof text, "%s:%u", host, ntohs(in->sin_port));
        else
            std::snprintf(text, sizeof text, "%s", host);
    } else if (address->sa_family == AF_INET6 && length >= sizeof(sockaddr_in6)) {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(address);
        ::inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host);
        if (in6->sin6_port)
            std::snprintf(text, sizeof text, "[%s]:%u", host, ntohs(in6->sin6_port));
        else
            std::snprintf(text, sizeof text, "%s", host);
    } else {
        return Fail(WSAEINVAL);
    }
    DWORD need = static_cast<DWORD>(std::strlen(text) + 1);
    if (!out || *outLength < need) {
        *outLength = need;
        return Fail(WSAEFAULT);
    }
    std::memcpy(out, text, need);
    *outLength = need;
    return 0;
}

int WSAIoctl(SOCKET s, DWORD code, void*, DWORD, void* out, DWORD outLength, DWORD* returned, void*,
             void*) {
    if (s == INVALID_SOCKET) return Fail(WSAENOTSOCK);
    if (code != SIO_GET_INTERFACE_LIST) return Fail(WSAEINVAL);
    // One INTERFACE_INFO per adapter with an address, then loopback.
    std::vector<INTERFACE_INFO> list;
    for (const ce::DeviceAdapter& a : ce::DeviceAdapters()) {
        in_addr ip{}, mask{};
        if (::inet_pton(AF_INET, a.ip.c_str(), &ip) != 1 || ip.s_addr == 0) continue;
        ::inet_pton(AF_INET, a.mask.c_str(), &mask);
        INTERFACE_INFO info{};
        info.iiFlags = IFF_UP;
        info.iiAddress.AddressIn.sin_family = AF_INET;
        info.iiAddress.AddressIn.sin_addr = ip;
        info.iiNetmask.AddressIn.sin_family = AF_INET;
        info.iiNetmask.AddressIn.sin_addr = mask;
        list.push_back(info);
    }
    INTERFACE_INFO loop{};
    loop.iiFlags = IFF_UP | IFF_LOOPBACK;
    loop.iiAddress.AddressIn.sin_family = AF_INET;
    loop.iiAddress.AddressIn.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    list.push_back(loop);
    DWORD need = static_cast<DWORD>(list.size() * sizeof(INTERFACE_INFO));
    if (returned) *returned = 0;
    if (!out || outLength < need) return Fail(WSAEFAULT);
    std::memcpy(out, list.data(), need);
    if (returned) *returned = need;
    return 0;
}

namespace ce::winsock::detail {

void RegisterLookupExports() {
    for (const char16_t* dll : {u"ws2.dll", u"ws2_32.dll"}) {
        ce::RegisterBuiltinExport(dll, u"getaddrinfo",
                                  reinterpret_cast<FARPROC>(&WSAAPI_getaddrinfo));
        ce::RegisterBuiltinExport(dll, u"freeaddrinfo",
                                  reinterpret_cast<FARPROC>(&WSAAPI_freeaddrinfo));
        ce::RegisterBuiltinExport(dll, u"gai_strerror",
                                  reinterpret_cast<FARPROC>(&WSAAPI_gai_strerror));
        ce::RegisterBuiltinExport(dll, u"WSAAddressToStringA",
                                  reinterpret_cast<FARPROC>(&WSAAddressToStringA));
        ce::RegisterBuiltinExport(dll, u"WSAIoctl", reinterpret_cast<FARPROC>(&WSAIoctl));
    }
}

} // namespace ce::winsock::detail
