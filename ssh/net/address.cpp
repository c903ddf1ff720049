// Name lookup into an address record, and the tests of local addresses.
#include "ssh/base/memory.h"
#include "ssh/base/text.h"
#include "ssh/net/net.h"
#include "ssh/net/winsock_table.h"
#include "platform/log.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

bool dotted_ipv4(const char* text, uint32_t* out) {
    unsigned a, b, c, d;
    char tail;
    if (std::sscanf(text, "%u.%u.%u.%u%c", &a, &b, &c, &d, &tail) != 4) return false;
    if (a > 255 || b > 255 || c > 255 || d > 255) return false;
    *out = (a << 24) | (b << 16) | (c << 8) | d;
    return true;
}

const char* lookup_error(int code) {
    switch (code) {
    case WSAENETDOWN:
        return "Network is down";
    case WSAHOST_NOT_FOUND:
        return "Host does not exist";
    case WSATRY_AGAIN:
        return "Host not found";
    default:
        if (winsock().getaddrinfo && winsock().gai_strerror) return winsock().gai_strerror(code);
        return "gethostbyname: unknown error";
    }
}

// The interface addresses, fetched once for the process.
std::vector<uint32_t>* local_addresses;

} // namespace

net_address* net_lookup(const char* host, char** canonical, int family_wanted) {
    const winsock_table& ws = winsock();
    auto* a = static_cast<net_address*>(checked_calloc(1, sizeof(net_address)));
    a->family = family_wanted == 1   ? NET_FAMILY_IPV4
                : family_wanted == 2 ? NET_FAMILY_IPV6
                                     : NET_FAMILY_UNSPEC;
    std::snprintf(a->host_name, sizeof a->host_name, "%s", host);
    *canonical = nullptr;
    uint32_t v4;
    if (dotted_ipv4(host, &v4)) {
        a->family = NET_FAMILY_IPV4;
        a->ipv4 = static_cast<uint32_t*>(checked_calloc(1, sizeof(uint32_t)));
        a->ipv4[0] = v4;
        a->ipv4_count = 1;
        *canonical = text_dup(host);
        return a;
    }
    if (ws.getaddrinfo) {
        addrinfo hints{};
        hints.ai_family = a->family == NET_FAMILY_IPV4   ? AF_INET
                          : a->family == NET_FAMILY_IPV6 ? AF_INET6
                                                         : AF_UNSPEC;
        hints.ai_flags = AI_CANONNAME;
        hints.ai_socktype = SOCK_STREAM;
        int code = ws.getaddrinfo(host, nullptr, &hints, &a->ai_list);
        if (code != 0) {
            a->ai_list = nullptr;
            a->error = lookup_error(code);
        } else {
            a->ai_current = a->ai_list;
            a->family = a->ai_list->ai_family == AF_INET6 ? NET_FAMILY_IPV6 : NET_FAMILY_IPV4;
            const char* canon = a->ai_list->ai_canonname;
            *canonical = text_dup(canon && *canon ? canon : host);
        }
        return a;
    }
    a->family = NET_FAMILY_IPV4;
    hostent* h = ws.host_by_name(host);
    if (!h) {
        a->error = lookup_error(ws.getlasterror());
        return a;
    }
    int n = 0;
    while (h->h_addr_list[n])
        ++n;
    a->ipv4 = static_cast<uint32_t*>(checked_calloc(n ? n : 1, sizeof(uint32_t)));
    for (int i = 0; i < n; ++i) {
        uint32_t net;
        std::memcpy(&net, h->h_addr_list[i], 4);
        a->ipv4[i] = ntohl(net);
    }
    a->ipv4_count = n;
    *canonical = text_dup(h->h_name ? h->h_name : host);
    return a;
}

void address_to_string(const net_address* a, char* buffer, int size) {
    if (size <= 0) return;
    buffer[0] = 0;
    if (a->ai_current) {
        const winsock_table& ws = winsock();
        DWORD len = static_cast<DWORD>(size);
        if (a->ai_current->ai_family == AF_INET) {
            sockaddr_in in = *reinterpret_cast<sockaddr_in*>(a->ai_current->ai_addr);
            uint32_t v = ntohl(in.sin_addr.s_addr);
            std::snprintf(buffer, size, "%u.%u.%u.%u", v >> 24, (v >> 16) & 255, (v >> 8) & 255,
                          v & 255);
        } else if (ws.address_to_string) {
            sockaddr_in6 in6 = *reinterpret_cast<sockaddr_in6*>(a->ai_current->ai_addr);
            in6.sin6_port = 0;
            if (ws.address_to_string(reinterpret_cast<sockaddr*>(&in6), sizeof in6, nullptr, buffer,
                                     &len) != 0)
                std::snprintf(buffer, size, "IPv6");
        } else {
            std::snprintf(buffer, size, "IPv6");
        }
    } else if (a->ipv4 && a->ipv4_index < a->ipv4_count) {
        uint32_t v = a->ipv4[a->ipv4_index];
        std::snprintf(buffer, size, "%u.%u.%u.%u", v >> 24, (v >> 16) & 255, (v >> 8) & 255,
                      v & 255);
    } else {
        std::snprintf(buffer, size, "%s", a->host_name);
    }
}

bool ipv4_address_is_local(uint32_t address) {
    if ((address >> 24) == 127) return true;
    if (!local_addresses) {
        const winsock_table& ws = winsock();
        INTERFACE_INFO list[16];
        DWORD returned = 0;
        SOCKET s = ws.open_socket(AF_INET, SOCK_DGRAM, 0);
        bool ok = s != INVALID_SOCKET && ws.ioctl &&
                  ws.ioctl(s, SIO_GET_INTERFACE_LIST, nullptr, 0, list, sizeof list, &returned,
                           nullptr, nullptr) == 0;
        if (s != INVALID_SOCKET) ws.closesocket(s);
        if (!ok) {
            LogError(u"%s", u"Unable to get list of local IP addresses");
            return false;
        }
        local_addresses = new std::vector<uint32_t>;
        for (DWORD i = 0; i < returned / sizeof(INTERFACE_INFO); ++i)
            local_addresses->push_back(ntohl(list[i].iiAddress.AddressIn.sin_addr.s_addr));
    }
    for (uint32_t v : *local_addresses)
        if (v == address) return true;
    return false;
}

bool address_is_local(const net_address* a) {
    if (a->ai_current) {
        if (a->ai_current->ai_family == AF_INET6) {
            const in6_addr& v6 = reinterpret_cast<sockaddr_in6*>(a->ai_current->ai_addr)->sin6_addr;
            return IN6_IS_ADDR_LOOPBACK(&v6);
        }
        return ipv4_address_is_local(
            ntohl(reinterpret_cast<sockaddr_in*>(a->ai_current->ai_addr)->sin_addr.s_addr));
    }
    if (a->ipv4 && a->ipv4_index < a->ipv4_count)
        return ipv4_address_is_local(a->ipv4[a->ipv4_index]);
    return false;
}

int address_copy_raw(const net_address* a, unsigned char* out) {
    if (a->ai_current) {
        if (a->ai_current->ai_family == AF_INET6) {
            std::memcpy(out, &reinterpret_cast<sockaddr_in6*>(a->ai_current->ai_addr)->sin6_addr,
                        16);
            return 16;
        }
        std::memcpy(out, &reinterpret_cast<sockaddr_in*>(a->ai_current->ai_addr)->sin_addr, 4);
        return 4;
    }
    uint32_t v = a->ipv4 && a->ipv4_index < a->ipv4_count ? htonl(a->ipv4[a->ipv4_index]) : 0;
    std::memcpy(out, &v, 4);
    return 4;
}

void address_free(net_address* a) {
    if (!a) return;
    if (a->ai_list) winsock().freeaddrinfo(a->ai_list);
    std::free(a->ipv4);
    std::free(a);
}
