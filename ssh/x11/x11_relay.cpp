// A display connection's record, its plug callbacks and its flow control
// both ways: display data goes to the channel, a backlog on either side
// holds the other back.
#include "ssh/base/memory.h"
#include "ssh/channel/channel.h"
#include "ssh/transport/sshconn.h"
#include "ssh/x11/x11_internal.h"

#include <cstdlib>

namespace {

void no_log(plug, int, const char*, int, const char*, int) {}

const plug_ops x11_plug_ops = {no_log, x11_plug_closing, x11_plug_receive, x11_plug_sent, nullptr};

x11_conn* of(plug p) {
    return reinterpret_cast<x11_conn*>(p);
}

// The SSH-1 connection throttle this channel holds is released below this backlog.
constexpr int kSsh1ThrottleRelease = 0x8000;

} // namespace

x11_conn* x11_conn_new(net_sock s, sshchan* ch, x11_auth* auth, uint32_t peer_ip, int peer_port) {
    auto* x = static_cast<x11_conn*>(checked_calloc(1, sizeof(x11_conn)));
    x->fn = &x11_plug_ops;
    x->s = s;
    x->ch = ch;
    x->auth = auth;
    x->peer_ip = peer_ip;
    x->peer_port = peer_port;
    if (ch) {
        ch->x11 = x;
        ch->sock = s;
    }
    return x;
}

plug x11_conn_plug(x11_conn* x) {
    return reinterpret_cast<plug>(&x->fn);
}

void x11_conn_close(x11_conn* x) {
    if (!x) return;
    if (x->ch && x->ch->x11 == x) {
        x->ch->x11 = nullptr;
        x->ch->sock = nullptr;
    }
    if (x->s) (*x->s)->close(x->s);
    std::free(x->name);
    if (x->data) {
        smemclr(x->data, static_cast<size_t>((x->data_len + 3) & ~3));
        std::free(x->data);
    }
    std::free(x);
}

void x11_unthrottle(x11_conn* x) {
    if (!x || !x->s) return;
    x->throttled = false;
    if (!x->ch || !x->ch->c->throttled_all) (*x->s)->set_frozen(x->s, 0);
}

int x11_plug_closing(plug p, const char*, int, int) {
    x11_conn* x = of(p);
    sshchan* ch = x->ch;
    x->ch = nullptr;
    if (ch && ch->x11 == x) {
        ch->x11 = nullptr;
        ch->sock = nullptr;
        fwdchan_close(ch);
    }
    x11_conn_close(x);
    return 1;
}

int x11_plug_receive(plug p, int, char* data, int length) {
    x11_conn* x = of(p);
    if (!x->ch) return 1;
    if (fwdchan_write(x->ch, data, length) > 0) {
        x->throttled = true;
        (*x->s)->set_frozen(x->s, 1);
    }
    return 1;
}

void x11_plug_sent(plug p, int backlog) {
    x11_conn* x = of(p);
    sshchan* ch = x->ch;
    if (!ch || ch->closing) return;
    sshconn* c = ch->c;
    if (c->version == 2) {
        if (backlog < static_cast<int>(kChanWindow))
            chan2_set_window(ch, kChanWindow - static_cast<uint32_t>(backlog));
    } else if (ch->throttling_conn && backlog < kSsh1ThrottleRelease) {
        ch->throttling_conn = false;
        ssh_throttle_conn(c, -1);
    }
}
