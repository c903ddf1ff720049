// SOCKS 5: the method choice, user name and password, the connect request
// and its reply.
#include "ssh/base/memory.h"
#include "ssh/proxy/proxy.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

enum { S5_METHOD = 1, S5_REPLY = 2, S5_PASSWORD = 3, S5_CHAP = 4 };

// Reports the error; the record may be gone afterwards.
int fail(proxy_sock* ps, const char* text) {
    proxy_fail(ps, text);
    return -1;
}

bool credentials_set(const proxy_sock* ps) {
    return ps->cfg.proxy_username[0] || ps->cfg.proxy_password[0];
}

// A length byte clamped to 1..255 and the value; an empty one is a NUL.
void append_field(std::string& out, const char* value) {
    size_t n = std::strlen(value);
    if (n > 255) n = 255;
    if (n == 0) {
        out += '\1';
        out += '\0';
        return;
    }
    out += static_cast<char>(n);
    out.append(value, n);
}

const char* status_text(int status) {
    switch (status) {
    case 1:
        return "Proxy error: General SOCKS server failure";
    case 2:
        return "Proxy error: Connection not allowed by ruleset";
    case 3:
        return "Proxy error: Network unreachable";
    case 4:
        return "Proxy error: Host unreachable";
    case 5:
        return "Proxy error: Connection refused";
    case 6:
        return "Proxy error: TTL expired";
    case 7:
        return "Proxy error: Command not supported";
    case 8:
        return "Proxy error: Address type not supported";
    default: {
        static char text[64];
        std::snprintf(text, sizeof text, "Proxy error: Unrecognised SOCKS error code %d", status);
        return text;
    }
    }
}

int on_method(proxy_sock* ps) {
    if (ps->pending_input.total < 2) return 1;
    unsigned char choice[2];
    byte_queue_fetch(&ps->pending_input, choice, 2);
    if (choice[0] != 5) return fail(ps, "Proxy error: SOCKS proxy returned unexpected version");
    byte_queue_consume(&ps->pending_input, 2);
    switch (choice[1]) {
    case 0:
        proxy_socks5_send_request(ps);
        return 1;
    case 1:
        return fail(ps, "Proxy error: We don't support GSSAPI authentication");
    case 2: {
        if (!credentials_set(ps))
            return fail(ps,
                        "Proxy error: Server chose username/password authentication but we didn't "
                        "offer it!");
        std::string request = "\1";
        append_field(request, ps->cfg.proxy_username);
        append_field(request, ps->cfg.proxy_password);
        proxy_send(ps, request.data(), static_cast<int>(request.size()));
        smemclr(request.data(), request.size());
        ps->state = S5_PASSWORD;
        return 1;
    }
    case 3: {
        if (!credentials_set(ps))
            return fail(ps,
                        "Proxy error: Server chose CHAP authentication but we didn't offer it!");
        std::string request = {1, 2, 0x11, 1, static_cast<char>(0x85), 0x02};
        append_field(request, ps->cfg.proxy_username);
        proxy_send(ps, request.data(), static_cast<int>(request.size()));
        ps->state = S5_CHAP;
        ps->chap_num_attributes = 0;
        ps->chap_current_attribute = -1;
        return 1;
    }
    default:
        return fail(ps, "Proxy error: SOCKS proxy did not accept our authentication");
    }
}

int on_password(proxy_sock* ps) {
    if (ps->pending_input.total < 2) return 1;
    unsigned char reply[2];
    byte_queue_fetch(&ps->pending_input, reply, 2);
    if (reply[0] != 1)
        return fail(ps,
                    "Proxy error: SOCKS password subnegotiation contained wrong version number");
    if (reply[1] != 0) return fail(ps, "Proxy error: SOCKS proxy refused password authentication");
    byte_queue_consume(&ps->pending_input, 2);
    proxy_socks5_send_request(ps);
    return 1;
}

int on_reply(proxy_sock* ps) {
    if (ps->pending_input.total < 5) return 1;
    unsigned char head[5];
    byte_queue_fetch(&ps->pending_input, head, 5);
    if (head[0] != 5) return fail(ps, "Proxy error: SOCKS proxy returned wrong version number");
    if (head[1] != 0) return fail(ps, status_text(head[1]));
    size_t whole;
    switch (head[3]) {
    case 1:
        whole = 10;
        break;
    case 4:
        whole = 22;
        break;
    case 3:
        whole = 7 + static_cast<size_t>(head[4]);
        break;
    default:
        return fail(ps, "Proxy error: SOCKS proxy returned unrecognised address format");
    }
    if (ps->pending_input.total < whole) return 1;
    byte_queue_consume(&ps->pending_input, whole);
    proxy_activate(ps);
    return 1;
}

} // namespace

void proxy_socks5_send_request(proxy_sock* ps) {
    std::string request = {5, 1, 0};
    if (address_is_unresolved(ps->remote_addr)) {
        size_t n = std::strlen(ps->remote_addr->host_name);
        if (n > 255) n = 255;
        request += '\3';
        request += static_cast<char>(n);
        request.append(ps->remote_addr->host_name, n);
    } else {
        unsigned char raw[16];
        int n = address_copy_raw(ps->remote_addr, raw);
        request += n == 16 ? '\4' : '\1';
        request.append(reinterpret_cast<const char*>(raw), static_cast<size_t>(n));
    }
    request += static_cast<char>((ps->remote_port >> 8) & 0xFF);
    request += static_cast<char>(ps->remote_port & 0xFF);
    proxy_send(ps, request.data(), static_cast<int>(request.size()));
    ps->state = S5_REPLY;
}

int proxy_negotiate_socks5(proxy_sock* ps, int change) {
    if (change == PROXY_CHANGE_START) {
        if (credentials_set(ps)) {
            const char offer[] = {5, 3, 0, 3, 2};
            proxy_send(ps, offer, sizeof offer);
        } else {
            const char offer[] = {5, 1, 0};
            proxy_send(ps, offer, sizeof offer);
        }
        ps->state = S5_METHOD;
        return 1;
    }
    if (change != PROXY_CHANGE_RECEIVE) return proxy_common_change(ps, change);
    // Each step either waits, fails (the record may be gone), or moves on
    // with what is left in the queue.
    for (;;) {
        int before = ps->state;
        size_t have = ps->pending_input.total;
        int r;
        switch (ps->state) {
        case S5_METHOD:
            r = on_method(ps);
            break;
        case S5_PASSWORD:
            r = on_password(ps);
            break;
        case S5_CHAP:
            r = proxy_socks5_chap(ps);
            break;
        case S5_REPLY:
            return on_reply(ps) < 0 ? 0 : 1;
        default:
            return 1;
        }
        if (r < 0) return 0;
        if (ps->state == before && ps->pending_input.total == have) return 1;
        if (ps->state == 0) return 1;
    }
}
