// Connected and listening sockets: the attempts over an address record, the
// output queue with its send step, freezing, closing, and the tree of live
// sockets.
#include "ssh/base/counted_tree.h"
#include "ssh/base/memory.h"
#include "ssh/crypto/random_pool.h"
#include "ssh/net/net.h"
#include "ssh/net/net_internal.h"
#include "ssh/net/winsock_table.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

counted_tree* sockets;

int cmp_handle(void* a, void* b) {
    SOCKET x = static_cast<net_socket*>(a)->handle, y = static_cast<net_socket*>(b)->handle;
    return x < y ? -1 : x > y ? 1 : 0;
}

void tree_add(net_socket* s) {
    if (!sockets) sockets = ctree_new(cmp_handle);
    ctree_add(sockets, s, -1);
}

void tree_remove(net_socket* s) {
    if (sockets && s->handle != INVALID_SOCKET && ctree_find(sockets, s, nullptr, nullptr) == s)
        ctree_delete(sockets, s);
}

net_socket* self(net_sock s) {
    return reinterpret_cast<net_socket*>(s);
}

plug op_set_plug(net_sock s, plug p) {
    plug old = self(s)->owner;
    self(s)->owner = p;
    return old;
}

void op_close(net_sock s) {
    net_socket* ns = self(s);
    if (ns->child) op_close(reinterpret_cast<net_sock>(ns->child));
    tree_remove(ns);
    if (ns->handle != INVALID_SOCKET) {
        socket_event_select(ns->handle, 0);
        winsock().closesocket(ns->handle);
    }
    address_free(ns->address);
    byte_queue_clear(&ns->output);
    std::free(ns);
}

int op_write(net_sock s, const char* data, int length) {
    net_socket* ns = self(s);
    if (ns->output.total == 0 && ns->urgent_len == 0) {
        // Nothing waits ahead of these bytes: the host takes them from here,
        // and only what it leaves is queued.
        int sent = socket_send_bytes(ns, data, length);
        data += sent;
        length -= sent;
    }
    if (length > 0) byte_queue_add(&ns->output, data, static_cast<size_t>(length));
    if (ns->writable) socket_send_step(ns);
    return static_cast<int>(ns->output.total);
}

int op_write_urgent(net_sock s, const char* data, int length) {
    net_socket* ns = self(s);
    byte_queue_clear(&ns->output);
    if (length > static_cast<int>(sizeof ns->urgent)) length = sizeof ns->urgent;
    std::memcpy(ns->urgent, data, static_cast<size_t>(length));
    ns->urgent_len = length;
    if (ns->writable) socket_send_step(ns);
    return 0;
}

void op_flush(net_sock) {}

void op_set_private(net_sock s, void* ptr) {
    self(s)->private_ptr = ptr;
}

void* op_get_private(net_sock s) {
    return self(s)->private_ptr;
}

void op_set_frozen(net_sock s, int frozen) {
    net_socket* ns = self(s);
    if (ns->frozen == (frozen != 0)) return;
    ns->frozen = frozen != 0;
    if (!ns->frozen) {
        socket_event_select(ns->handle, 1);
        if (ns->frozen_readable) {
            // A peek makes the system raise a new read event for what waits.
            char c;
            winsock().recv(ns->handle, &c, 1, MSG_PEEK);
        }
        ns->frozen_readable = false;
    }
}

const char* op_error_text(net_sock s) {
    return self(s)->error;
}

const socket_ops tcp_ops = {op_set_plug,     op_close,      op_write,
                            op_write_urgent, op_flush,      op_set_private,
                            op_get_private,  op_set_frozen, op_error_text};

net_socket* new_record(plug owner) {
    auto* s = static_cast<net_socket*>(checked_calloc(1, sizeof(net_socket)));
    s->fn = &tcp_ops;
    s->handle = INVALID_SOCKET;
    s->owner = owner;
    return s;
}

// The socket address of the record's current element.
int current_sockaddr(const net_address* a, int port, sockaddr_storage* out) {
    std::memset(out, 0, sizeof *out);
    if (a->ai_current) {
        std::memcpy(out, a->ai_current->ai_addr, a->ai_current->ai_addrlen);
        if (out->ss_family == AF_INET6) {
            reinterpret_cast<sockaddr_in6*>(out)->sin6_port = htons(static_cast<uint16_t>(port));
            return sizeof(sockaddr_in6);
        }
        reinterpret_cast<sockaddr_in*>(out)->sin_port = htons(static_cast<uint16_t>(port));
        return sizeof(sockaddr_in);
    }
    auto* in = reinterpret_cast<sockaddr_in*>(out);
    in->sin_family = AF_INET;
    in->sin_port = htons(static_cast<uint16_t>(port));
    in->sin_addr.s_addr = htonl(a->ipv4[a->ipv4_index]);
    return sizeof(sockaddr_in);
}

bool address_has_current(const net_address* a) {
    return a->ai_current || (a->ipv4 && a->ipv4_index < a->ipv4_count);
}

void address_next(net_address* a) {
    if (a->ai_current)
        a->ai_current = a->ai_current->ai_next;
    else
        ++a->ipv4_index;
}

} // namespace

void socket_set_error(net_socket* s, int code) {
    s->pending_error = 0;
    s->error = net_error_text(code);
}

// One attempt to connect to the record's current address; false when it
// failed at once.
bool socket_connect_attempt(net_socket* s) {
    const winsock_table& ws = winsock();
    if (s->handle != INVALID_SOCKET) {
        tree_remove(s);
        socket_event_select(s->handle, 0);
        ws.closesocket(s->handle);
        s->handle = INVALID_SOCKET;
    }
    char text[64];
    address_to_string(s->address, text, sizeof text);
    if (s->owner) (*s->owner)->log(s->owner, 0, text, s->port, nullptr, 0);
    sockaddr_storage addr;
    int addrlen = current_sockaddr(s->address, s->port, &addr);
    int code = 0;
    s->handle = ws.open_socket(addr.ss_family, SOCK_STREAM, 0);
    if (s->handle == INVALID_SOCKET) {
        code = ws.getlasterror();
    } else {
        int on = 1;
        ws.setsockopt(s->handle, SOL_SOCKET, SO_OOBINLINE, reinterpret_cast<char*>(&on), sizeof on);
        s->oob_inline = true;
        if (s->nodelay)
            ws.setsockopt(s->handle, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<char*>(&on),
                          sizeof on);
        if (s->keepalive)
            ws.setsockopt(s->handle, SOL_SOCKET, SO_KEEPALIVE, reinterpret_cast<char*>(&on),
                          sizeof on);
        sockaddr_storage local{};
        local.ss_family = addr.ss_family;
        int locallen = addr.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
        if (ws.bind(s->handle, reinterpret_cast<sockaddr*>(&local), locallen) != 0) {
            code = ws.getlasterror();
        } else {
            const char* err = socket_event_select(s->handle, 1);
            if (err) {
                s->error = err;
                code = -1;
            } else if (ws.connect(s->handle, reinterpret_cast<sockaddr*>(&addr), addrlen) == 0) {
                s->connected = s->writable = true;
            } else {
                code = ws.getlasterror();
                if (code == WSAEWOULDBLOCK) code = 0;
            }
        }
    }
    if (s->handle != INVALID_SOCKET) tree_add(s);
    if (code != 0) {
        if (code > 0) s->error = net_error_text(code);
        if (s->owner) (*s->owner)->log(s->owner, 1, text, s->port, s->error, code);
        return false;
    }
    s->error = nullptr;
    if (s->connected) {
        address_free(s->address);
        s->address = nullptr;
    }
    return true;
}

// Moves to the next address and tries it, as long as attempts fail at once;
// false when no address is left.
bool socket_try_next(net_socket* s) {
    while (s->address) {
        address_next(s->address);
        if (!address_has_current(s->address)) return false;
        if (socket_connect_attempt(s)) return true;
    }
    return false;
}

net_sock net_socket_new(net_address* address, int port, int nodelay, int keepalive, plug owner) {
    net_socket* s = new_record(owner);
    s->address = address;
    s->port = port;
    s->nodelay = nodelay != 0;
    s->keepalive = keepalive != 0;
    if (address->error) {
        s->error = address->error;
        return reinterpret_cast<net_sock>(s);
    }
    if (!address_has_current(address)) {
        s->error = net_error_text(WSAHOST_NOT_FOUND);
        return reinterpret_cast<net_sock>(s);
    }
    if (!socket_connect_attempt(s)) socket_try_next(s);
    return reinterpret_cast<net_sock>(s);
}

net_sock socket_new_listener(const char* source, int port, plug owner, int localhost_only,
                             int family_wanted) {
    const winsock_table& ws = winsock();
    net_socket* s = new_record(owner);
    s->port = port;
    bool v6 = family_wanted == 2;
    sockaddr_storage addr{};
    int addrlen;
    if (v6) {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&addr);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(static_cast<uint16_t>(port));
        if (localhost_only) in6->sin6_addr = in6addr_loopback;
        addrlen = sizeof(sockaddr_in6);
    } else {
        auto* in = reinterpret_cast<sockaddr_in*>(&addr);
        in->sin_family = AF_INET;
        in->sin_port = htons(static_cast<uint16_t>(port));
        unsigned a, b, c, d;
        char tail;
        if (source && std::sscanf(source, "%u.%u.%u.%u%c", &a, &b, &c, &d, &tail) == 4 && a < 256 &&
            b < 256 && c < 256 && d < 256) {
            in->sin_addr.s_addr = htonl((a << 24) | (b << 16) | (c << 8) | d);
            localhost_only = a == 127;
        } else {
            in->sin_addr.s_addr = htonl(localhost_only ? INADDR_LOOPBACK : INADDR_ANY);
        }
        addrlen = sizeof(sockaddr_in);
    }
    s->localhost_only = localhost_only != 0;
    s->handle = ws.open_socket(addr.ss_family, SOCK_STREAM, 0);
    if (s->handle == INVALID_SOCKET) {
        s->error = net_error_text(ws.getlasterror());
        return reinterpret_cast<net_sock>(s);
    }
    int on = 1;
    ws.setsockopt(s->handle, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<char*>(&on), sizeof on);
    if (v6) // the IPv4 listener of the same port is a separate socket
        ws.setsockopt(s->handle, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<char*>(&on),
                      sizeof on);
    if (ws.bind(s->handle, reinterpret_cast<sockaddr*>(&addr), addrlen) != 0 ||
        ws.listen(s->handle, SOMAXCONN) != 0) {
        s->error = net_error_text(ws.getlasterror());
        ws.closesocket(s->handle);
        s->handle = INVALID_SOCKET;
        return reinterpret_cast<net_sock>(s);
    }
    if (const char* err = socket_event_select(s->handle, 1)) {
        s->error = err;
        ws.closesocket(s->handle);
        s->handle = INVALID_SOCKET;
        return reinterpret_cast<net_sock>(s);
    }
    tree_add(s);
    if (family_wanted == 0) {
        net_sock child = socket_new_listener(source, port, owner, localhost_only, 2);
        if ((*child)->error_text(child)) {
            (*child)->close(child);
        } else {
            s->child = self(child);
            s->child->parent = s;
        }
    }
    return reinterpret_cast<net_sock>(s);
}

net_sock socket_new_accepted(SOCKET handle, plug owner) {
    if (socket_event_select(handle, 1)) return nullptr;
    net_socket* s = new_record(owner);
    s->handle = handle;
    s->connected = s->writable = s->frozen = s->oob_inline = true;
    tree_add(s);
    return reinterpret_cast<net_sock>(s);
}

int socket_backlog(net_sock s) {
    return static_cast<int>(self(s)->output.total);
}

net_socket* socket_by_handle(SOCKET handle) {
    if (!sockets) return nullptr;
    net_socket key{};
    key.handle = handle;
    return static_cast<net_socket*>(ctree_find(sockets, &key, nullptr, nullptr));
}

net_socket* socket_at(int position) {
    return sockets ? static_cast<net_socket*>(ctree_at(sockets, position)) : nullptr;
}

namespace {

// One send; the bytes the host took, or -1 once the socket is no longer
// writable or holds an error, which ends the step.
int send_once(net_socket* s, const char* data, int len, int flags) {
    const winsock_table& ws = winsock();
    int n = ws.send(s->handle, data, len, flags);
    pool_add_noise(&n, sizeof n);
    if (n > 0) return n;
    int code = n < 0 ? ws.getlasterror() : 0;
    if (n < 0 && (code == WSAEWOULDBLOCK || code < 10000)) {
        s->writable = false;
        return -1;
    }
    // Reported to the owner from the event loop, never inside its write.
    s->pending_error = code ? code : WSAECONNABORTED;
    return -1;
}

} // namespace

int socket_send_bytes(net_socket* s, const char* data, int len) {
    int sent = 0;
    while (sent < len && s->writable && !s->pending_error) {
        int n = send_once(s, data + sent, len - sent, 0);
        if (n < 0) break;
        sent += n;
    }
    return sent;
}

void socket_send_step(net_socket* s) {
    while (s->writable && !s->pending_error && (s->urgent_len > 0 || s->output.total > 0)) {
        if (s->urgent_len > 0) {
            int n = send_once(s, s->urgent, s->urgent_len, MSG_OOB);
            if (n < 0) return;
            std::memmove(s->urgent, s->urgent + n, static_cast<size_t>(s->urgent_len - n));
            s->urgent_len -= n;
            continue;
        }
        // The host takes as much of the queue as it can in one call: the
        // head chunk when it holds everything, else the queue's front
        // gathered into one run of bytes.
        constexpr size_t kSendAtOnce = 65536;
        static thread_local unsigned char gathered[kSendAtOnce];
        const char* data;
        int len;
        byte_queue_chunk* c = s->output.head;
        size_t in_head = c->used - c->offset;
        if (in_head >= s->output.total) {
            data = reinterpret_cast<const char*>(c->data + c->offset);
            len = static_cast<int>(in_head);
        } else {
            size_t n = s->output.total < kSendAtOnce ? s->output.total : kSendAtOnce;
            byte_queue_fetch(&s->output, gathered, n);
            data = reinterpret_cast<const char*>(gathered);
            len = static_cast<int>(n);
        }
        int n = send_once(s, data, len, 0);
        if (n < 0) return;
        byte_queue_consume(&s->output, static_cast<size_t>(n));
    }
}

void net_report_pending_errors() {
    for (bool again = true; again;) {
        again = false;
        for (int i = 0; net_socket* s = socket_at(i); ++i) {
            if (!s->pending_error || s->error) continue;
            int code = s->pending_error;
            s->error = net_error_text(code);
            if (s->owner) (*s->owner)->closing(s->owner, s->error, code, 0);
            again = true; // the owner may have closed sockets
            break;
        }
    }
}

void sockets_cleanup() {
    if (sockets) {
        while (net_socket* s = static_cast<net_socket*>(ctree_delete_at(sockets, 0))) {
            winsock().closesocket(s->handle);
            address_free(s->address);
            byte_queue_clear(&s->output);
            std::free(s);
        }
        ctree_free(sockets);
        sockets = nullptr;
    }
    net_events_forget();
    winsock_ended();
}
