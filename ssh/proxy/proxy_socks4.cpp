// SOCKS 4, and SOCKS 4A for names the proxy resolves.
#include "ssh/proxy/proxy.h"

#include <cstring>
#include <string>

int proxy_negotiate_socks4(proxy_sock* ps, int change) {
    if (change == PROXY_CHANGE_START) {
        bool unresolved = address_is_unresolved(ps->remote_addr);
        unsigned char address[16] = {0, 0, 0, 1};
        if (!unresolved && address_copy_raw(ps->remote_addr, address) != 4)
            return proxy_fail(ps, "Proxy error: SOCKS version 4 does not support IPv6");
        std::string request = {4, 1, static_cast<char>((ps->remote_port >> 8) & 0xFF),
                               static_cast<char>(ps->remote_port & 0xFF)};
        request.append(reinterpret_cast<const char*>(address), 4);
        request.append(ps->cfg.proxy_username, std::strlen(ps->cfg.proxy_username) + 1);
        if (unresolved)
            request.append(ps->remote_addr->host_name, std::strlen(ps->remote_addr->host_name) + 1);
        proxy_send(ps, request.data(), static_cast<int>(request.size()));
        ps->state = 1;
        return 1;
    }
    if (change != PROXY_CHANGE_RECEIVE) return proxy_common_change(ps, change);
    if (ps->pending_input.total < 8) return 1;
    unsigned char reply[8];
    byte_queue_fetch(&ps->pending_input, reply, sizeof reply);
    if (reply[0] != 0)
        return proxy_fail(ps,
                          "Proxy error: SOCKS proxy responded with unexpected reply code version");
    switch (reply[1]) {
    case 90:
        byte_queue_consume(&ps->pending_input, sizeof reply);
        proxy_activate(ps);
        return 1;
    case 92:
        return proxy_fail(ps, "Proxy error: SOCKS server wanted IDENTD on client");
    case 93:
        return proxy_fail(ps, "Proxy error: Username and IDENTD on client don't agree");
    default:
        return proxy_fail(ps, "Proxy error: Error while communicating with proxy");
    }
}
