// The network events: registration on the loop's one event object and the
// dispatch of one event to its socket's owner.
#include "ssh/base/fatal.h"
#include "ssh/crypto/random_pool.h"
#include "ssh/net/net.h"
#include "ssh/net/net_internal.h"
#include "ssh/net/winsock_table.h"
#include "platform/log.h"

#include <cstdlib>

namespace {

constexpr int kReadSize = 20480;
WSAEVENT event_object;
SOCKET session_socket = INVALID_SOCKET;

void deliver_closing(net_socket* s, const char* text, int code) {
    if (s->owner) (*s->owner)->closing(s->owner, text, code, 0);
}

void on_read(net_socket* s) {
    const winsock_table& ws = winsock();
    if (s->frozen) {
        s->frozen_readable = true;
        return;
    }
    u_long atmark = 1;
    if (s->oob_inline) ws.ioctlsocket(s->handle, SIOCATMARK, &atmark);
    static char buf[kReadSize];
    int n = ws.recv(s->handle, buf, sizeof buf, 0);
    noise_collect_light(static_cast<uint32_t>(n));
    if (n > 0) {
        (*s->owner)->receive(s->owner, atmark ? 0 : 1, buf, n);
    } else if (n == 0) {
        deliver_closing(s, nullptr, 0);
    } else {
        int code = ws.getlasterror();
        if (code != WSAEWOULDBLOCK) deliver_closing(s, net_error_text(code), code);
    }
}

void on_oob(net_socket* s) {
    static char buf[kReadSize];
    int n = winsock().recv(s->handle, buf, sizeof buf, MSG_OOB);
    if (n <= 0) {
        int code = n < 0 ? winsock().getlasterror() : 0;
        fatal_exit("%s", n < 0 ? net_error_text(code) : "Internal networking trouble");
    }
    (*s->owner)->receive(s->owner, 2, buf, n);
}

void on_write(net_socket* s) {
    int before = static_cast<int>(s->output.total + s->urgent_len);
    s->writable = true;
    socket_send_step(s);
    int after = static_cast<int>(s->output.total + s->urgent_len);
    if (after < before && s->owner) (*s->owner)->sent(s->owner, after);
}

void on_accept(net_socket* s) {
    const winsock_table& ws = winsock();
    sockaddr_storage peer{};
    int len = 128;
    SOCKET h = ws.accept(s->handle, reinterpret_cast<sockaddr*>(&peer), &len);
    if (h == INVALID_SOCKET) {
        // The listener stays; would-block is the normal loss of a race.
        int code = ws.getlasterror();
        if (code != WSAEWOULDBLOCK) LogError(u"%hs", net_error_text(code));
        return;
    }
    if (s->localhost_only && peer.ss_family == AF_INET &&
        !ipv4_address_is_local(ntohl(reinterpret_cast<sockaddr_in*>(&peer)->sin_addr.s_addr))) {
        ws.closesocket(h);
        return;
    }
    if ((*s->owner)->accepting(s->owner, h)) ws.closesocket(h);
}

void on_close(net_socket* s) {
    const winsock_table& ws = winsock();
    SOCKET handle = s->handle;
    static char buf[kReadSize];
    for (;;) {
        int n = ws.recv(handle, buf, sizeof buf, 0);
        if (n > 0) {
            (*s->owner)->receive(s->owner, 0, buf, n);
            s = socket_by_handle(handle); // the owner may have closed it
            if (!s) return;
            continue;
        }
        if (n == 0) {
            deliver_closing(s, nullptr, 0);
        } else {
            int code = ws.getlasterror();
            if (code != WSAEWOULDBLOCK) deliver_closing(s, net_error_text(code), code);
        }
        return;
    }
}

} // namespace

WSAEVENT net_event_object() {
    if (!event_object && winsock().event_select) event_object = winsock().create_event();
    return event_object;
}

SOCKET net_session_socket() {
    return session_socket;
}

void net_events_forget() {
    if (event_object) CloseHandle(event_object);
    event_object = nullptr;
    session_socket = INVALID_SOCKET;
}

const char* socket_event_select(SOCKET handle, int start) {
    const winsock_table& ws = winsock();
    if (!ws.event_select) {
        session_socket = start ? handle : INVALID_SOCKET;
        return nullptr;
    }
    long events = start ? (FD_READ | FD_WRITE | FD_OOB | FD_ACCEPT | FD_CONNECT | FD_CLOSE) : 0;
    if (ws.event_select(handle, net_event_object(), events) != 0) {
        int code = ws.getlasterror();
        return code == WSAENETDOWN ? "Network is down" : "WSAEventSelect(): unknown error";
    }
    if (start)
        session_socket = handle;
    else if (session_socket == handle)
        session_socket = INVALID_SOCKET;
    return nullptr;
}

void socket_dispatch_event(SOCKET handle, uint32_t event_word) {
    net_socket* s = socket_by_handle(handle);
    if (!s) return;
    pool_add_noise(&event_word, sizeof event_word);
    int code = static_cast<int>(event_word >> 16);
    uint32_t event = event_word & 0xFFFF;
    if (code) {
        if (s->address) {
            char text[64];
            address_to_string(s->address, text, sizeof text);
            const char* err = net_error_text(code);
            if (s->owner) (*s->owner)->log(s->owner, 1, text, s->port, err, code);
            s->error = err;
            if (socket_try_next(s)) return;
        }
        deliver_closing(s, net_error_text(code), code);
        return;
    }
    switch (event) {
    case FD_READ:
        on_read(s);
        break;
    case FD_WRITE:
        on_write(s);
        break;
    case FD_OOB:
        on_oob(s);
        break;
    case FD_ACCEPT:
        on_accept(s);
        break;
    case FD_CONNECT:
        s->connected = s->writable = true;
        address_free(s->address);
        s->address = nullptr;
        break;
    case FD_CLOSE:
        on_close(s);
        break;
    default:
        break;
    }
}
