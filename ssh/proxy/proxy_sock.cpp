// The proxied socket: its operations while negotiating and after, the plug
// of its inner socket, activation, and opening a connection through the
// proxy.
#include "ssh/base/memory.h"
#include "ssh/proxy/proxy.h"

#include <cstdlib>
#include <cstring>

namespace {

proxy_sock* self(net_sock s) {
    return reinterpret_cast<proxy_sock*>(s);
}

net_sock as_sock(proxy_sock* ps) {
    return reinterpret_cast<net_sock>(ps);
}

void free_record(proxy_sock* ps) {
    byte_queue_clear(&ps->pending_output);
    byte_queue_clear(&ps->pending_oob);
    byte_queue_clear(&ps->pending_input);
    address_free(ps->remote_addr);
    smemclr(&ps->cfg, sizeof ps->cfg); // holds the proxy password
    std::free(ps);
}

plug op_set_plug(net_sock s, plug p) {
    proxy_sock* ps = self(s);
    plug old = ps->owner;
    ps->owner = p;
    return old;
}

void op_close(net_sock s) {
    proxy_sock* ps = self(s);
    if (ps->inner) (*ps->inner)->close(ps->inner);
    ps->inner = nullptr;
    if (ps->depth > 0) {
        ps->dead = true;
        return;
    }
    free_record(ps);
}

int op_write(net_sock s, const char* data, int length) {
    proxy_sock* ps = self(s);
    if (ps->state != 0) {
        byte_queue_add(&ps->pending_output, data, static_cast<size_t>(length));
        return static_cast<int>(ps->pending_output.total);
    }
    return (*ps->inner)->write(ps->inner, data, length);
}

int op_write_urgent(net_sock s, const char* data, int length) {
    proxy_sock* ps = self(s);
    if (ps->state != 0) {
        byte_queue_clear(&ps->pending_output);
        byte_queue_clear(&ps->pending_oob);
        byte_queue_add(&ps->pending_oob, data, static_cast<size_t>(length));
        return static_cast<int>(ps->pending_oob.total);
    }
    return (*ps->inner)->write_urgent(ps->inner, data, length);
}

void op_flush(net_sock s) {
    proxy_sock* ps = self(s);
    if (ps->state != 0) {
        ps->pending_flush = true;
        return;
    }
    (*ps->inner)->flush(ps->inner);
}

void op_set_private(net_sock s, void* ptr) {
    proxy_sock* ps = self(s);
    if (ps->inner) (*ps->inner)->set_private(ps->inner, ptr);
}

void* op_get_private(net_sock s) {
    proxy_sock* ps = self(s);
    return ps->inner ? (*ps->inner)->get_private(ps->inner) : nullptr;
}

// After negotiation a thaw first hands on what arrived with the proxy's
// reply, in pieces, as long as the owner does not freeze again.
void op_set_frozen(net_sock s, int frozen) {
    proxy_sock* ps = self(s);
    ps->freeze = frozen != 0;
    if (ps->state != 0) return;
    if (ps->freeze) {
        (*ps->inner)->set_frozen(ps->inner, 1);
        return;
    }
    ++ps->depth;
    while (!ps->dead && !ps->freeze && ps->pending_input.total > 0) {
        char piece[512];
        int n = static_cast<int>(ps->pending_input.total < sizeof piece ? ps->pending_input.total
                                                                        : sizeof piece);
        byte_queue_fetch(&ps->pending_input, piece, static_cast<size_t>(n));
        byte_queue_consume(&ps->pending_input, static_cast<size_t>(n));
        (*ps->owner)->receive(ps->owner, 0, piece, n);
    }
    --ps->depth;
    if (ps->dead) {
        if (ps->depth == 0) free_record(ps);
        return;
    }
    if (!ps->freeze) (*ps->inner)->set_frozen(ps->inner, 0);
}

const char* op_error_text(net_sock s) {
    proxy_sock* ps = self(s);
    if (ps->error) return ps->error;
    return ps->inner ? (*ps->inner)->error_text(ps->inner) : nullptr;
}

const socket_ops proxy_ops = {op_set_plug,     op_close,      op_write,
                              op_write_urgent, op_flush,      op_set_private,
                              op_get_private,  op_set_frozen, op_error_text};

proxy_sock* of_plug(plug p) {
    return reinterpret_cast<proxy_plug*>(p)->ps;
}

void pl_log(plug p, int kind, const char* address, int port, const char* error, int code) {
    proxy_sock* ps = of_plug(p);
    (*ps->owner)->log(ps->owner, kind, address, port, error, code);
}

int pl_closing(plug p, const char* error, int code, int calling_back) {
    proxy_sock* ps = of_plug(p);
    if (ps->state == 0) return (*ps->owner)->closing(ps->owner, error, code, calling_back);
    ps->closing_error = error;
    ps->closing_code = code;
    ps->closing_calling_back = calling_back;
    return ps->negotiate(ps, PROXY_CHANGE_CLOSING);
}

int pl_receive(plug p, int urgent, char* data, int length) {
    proxy_sock* ps = of_plug(p);
    if (ps->state == 0) return (*ps->owner)->receive(ps->owner, urgent, data, length);
    // Urgent data from a proxy during negotiation is read as ordinary data.
    byte_queue_add(&ps->pending_input, data, static_cast<size_t>(length));
    ps->receive_urgent = urgent;
    ps->receive_length = length;
    return ps->negotiate(ps, PROXY_CHANGE_RECEIVE);
}

void pl_sent(plug p, int backlog) {
    proxy_sock* ps = of_plug(p);
    if (ps->state == 0) {
        (*ps->owner)->sent(ps->owner, backlog);
        return;
    }
    ps->sent_backlog = backlog;
    ps->negotiate(ps, PROXY_CHANGE_SENT);
}

int pl_accepting(plug p, SOCKET handle) {
    proxy_sock* ps = of_plug(p);
    if (ps->state == 0) return (*ps->owner)->accepting(ps->owner, handle);
    ps->accepted = handle;
    return ps->negotiate(ps, PROXY_CHANGE_ACCEPTING);
}

const plug_ops proxy_plug_ops = {pl_log, pl_closing, pl_receive, pl_sent, pl_accepting};

// Control characters in a name sent inside a text request would start new
// request lines or commands.
bool text_has_control(const char* text) {
    for (const unsigned char* c = reinterpret_cast<const unsigned char*>(text); *c; ++c)
        if (*c < 0x20 || *c == 0x7F) return true;
    return false;
}

} // namespace

proxy_sock* proxy_sock_create(net_address* addr, int port, plug owner, const sshcfg* cfg) {
    auto* ps = static_cast<proxy_sock*>(checked_calloc(1, sizeof(proxy_sock)));
    ps->fn = &proxy_ops;
    ps->owner = owner;
    ps->remote_addr = addr;
    ps->remote_port = port;
    ps->state = -1;
    ps->cfg = *cfg;
    ps->accepted = INVALID_SOCKET;
    ps->chap_current_attribute = -1;
    ps->inner_plug.fn = &proxy_plug_ops;
    ps->inner_plug.ps = ps;
    return ps;
}

proxy_negotiator proxy_negotiator_for(int method) {
    switch (method) {
    case PROXY_HTTP:
        return proxy_negotiate_http;
    case PROXY_SOCKS4:
        return proxy_negotiate_socks4;
    case PROXY_SOCKS5:
        return proxy_negotiate_socks5;
    case PROXY_TELNET:
        return proxy_negotiate_telnet;
    default:
        return nullptr;
    }
}

void proxy_sock_start(proxy_sock* ps, net_sock inner) {
    ps->inner = inner;
    (*inner)->set_frozen(inner, 0);
    ps->starting = true;
    ps->negotiate(ps, PROXY_CHANGE_START);
    ps->starting = false;
}

int proxy_fail(proxy_sock* ps, const char* text, int code) {
    if (ps->starting) {
        ps->error = text;
        return 0;
    }
    return (*ps->owner)->closing(ps->owner, text, code, 0);
}

void proxy_send(proxy_sock* ps, const void* data, int length) {
    (*ps->inner)->write(ps->inner, static_cast<const char*>(data), length);
}

int proxy_common_change(proxy_sock* ps, int change) {
    switch (change) {
    case PROXY_CHANGE_CLOSING:
        // The proxy went away before the connection was set up.
        return (*ps->owner)
            ->closing(ps->owner, ps->closing_error, ps->closing_code, ps->closing_calling_back);
    case PROXY_CHANGE_SENT:
        return 1;
    default:
        return proxy_fail(ps, "Proxy error: Unexpected proxy error", PROXY_ERROR_UNEXPECTED);
    }
}

void proxy_activate(proxy_sock* ps) {
    ps->state = 0;
    net_sock inner = ps->inner;
    (*inner)->set_frozen(inner, 1);
    int queued = static_cast<int>(ps->pending_oob.total + ps->pending_output.total);
    int backlog = 0;
    char piece[512];
    while (ps->pending_oob.total > 0) {
        size_t n = ps->pending_oob.total < sizeof piece ? ps->pending_oob.total : sizeof piece;
        byte_queue_fetch(&ps->pending_oob, piece, n);
        byte_queue_consume(&ps->pending_oob, n);
        backlog = (*inner)->write_urgent(inner, piece, static_cast<int>(n));
    }
    while (ps->pending_output.total > 0) {
        size_t n =
            ps->pending_output.total < sizeof piece ? ps->pending_output.total : sizeof piece;
        byte_queue_fetch(&ps->pending_output, piece, n);
        byte_queue_consume(&ps->pending_output, n);
        backlog = (*inner)->write(inner, piece, static_cast<int>(n));
    }
    ++ps->depth;
    if (backlog < queued) (*ps->owner)->sent(ps->owner, backlog);
    if (!ps->dead && ps->pending_flush) {
        ps->pending_flush = false;
        (*inner)->flush(inner);
    }
    --ps->depth;
    if (ps->dead) {
        if (ps->depth == 0) free_record(ps);
        return;
    }
    if (!ps->freeze) op_set_frozen(as_sock(ps), 0);
}

net_sock proxy_new_connection(net_address* addr, const char* host, int port, int nodelay,
                              int keepalive, plug owner, const sshcfg* cfg) {
    if (cfg->proxy_type == PROXY_NONE || !proxy_applies_to(addr, host, cfg))
        return net_socket_new(addr, port, nodelay, keepalive, owner);
    proxy_sock* ps = proxy_sock_create(addr, port, owner, cfg);
    ps->negotiate = proxy_negotiator_for(cfg->proxy_type);
    if (!ps->negotiate) {
        ps->error = "Proxy error: Unknown proxy method";
        return as_sock(ps);
    }
    if (cfg->proxy_type == PROXY_HTTP || cfg->proxy_type == PROXY_TELNET) {
        char text[512];
        address_to_string(addr, text, sizeof text);
        if (text_has_control(text) || text_has_control(host)) {
            ps->error = "Proxy error: Destination host name contains control characters";
            return as_sock(ps);
        }
    }
    char* canonical = nullptr;
    net_address* proxy_addr = net_lookup(cfg->proxy_host, &canonical, cfg->addressfamily);
    std::free(canonical);
    if (proxy_addr->error) {
        address_free(proxy_addr);
        ps->error = "Proxy error: Unable to resolve proxy host name";
        return as_sock(ps);
    }
    net_sock inner = net_socket_new(proxy_addr, cfg->proxy_port, nodelay, keepalive,
                                    reinterpret_cast<plug>(&ps->inner_plug));
    ps->inner = inner;
    if ((*inner)->error_text(inner)) return as_sock(ps);
    proxy_sock_start(ps, inner);
    return as_sock(ps);
}
