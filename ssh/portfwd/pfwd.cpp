// The local ends of forwarded channels: listeners of local and dynamic
// forwards, outgoing connections of the server's channels, and the relay
// between socket and channel with its flow control.
#include "ssh/base/memory.h"
#include "ssh/base/text.h"
#include "ssh/channel/channel.h"
#include "ssh/portfwd/portfwd_internal.h"
#include "ssh/portfwd/socks.h"
#include "ssh/proxy/proxy.h"
#include "ssh/transport/sshconn.h"

#include <cstdlib>
#include <cstring>

namespace {

// Under SSH-1 a socket's backlog below this lifts the connection's throttle.
constexpr int kSsh1ThrottleLimit = 0x8000;

struct pfwd_conn {
    const plug_ops* fn;
    sshchan* ch;
    sshconn* c;
    net_sock s;
    bool throttled, ready; // throttled: frozen because the channel's backlog grew
    bool dynamic;          // reading a SOCKS request
    bool socks_pending;    // the SOCKS client awaits the open's outcome
    socks_reader socks;
    char* dhost; // listeners: where connections go (none for dynamic)
    int dport;
    char* kept; // what followed the SOCKS request, until the channel opens
    int kept_len;
};

int on_closing(plug p, const char* error, int code, int calling_back);
int on_receive(plug p, int urgent, char* data, int length);
void on_sent(plug p, int backlog);
int on_accepting(plug p, SOCKET handle);
int listener_closing(plug, const char*, int, int) {
    return 1;
}
void no_log(plug, int, const char*, int, const char*, int) {}

const plug_ops conn_ops = {no_log, on_closing, on_receive, on_sent, nullptr};
// A listener's record belongs to its forward, which closes it.
const plug_ops listener_ops = {no_log, listener_closing, nullptr, nullptr, on_accepting};

pfwd_conn* of(plug p) {
    return reinterpret_cast<pfwd_conn*>(p);
}
plug plug_of(pfwd_conn* pc) {
    return &pc->fn;
}

pfwd_conn* conn_new(sshconn* c, const plug_ops* ops) {
    auto* pc = static_cast<pfwd_conn*>(checked_calloc(1, sizeof(pfwd_conn)));
    pc->fn = ops;
    pc->c = c;
    return pc;
}

void conn_free(pfwd_conn* pc) {
    std::free(pc->dhost);
    std::free(pc->kept);
    std::free(pc);
}

void keep(pfwd_conn* pc, const char* data, int len) {
    if (len <= 0) return;
    pc->kept = static_cast<char*>(checked_realloc(pc->kept, pc->kept_len + len, 1));
    std::memcpy(pc->kept + pc->kept_len, data, static_cast<size_t>(len));
    pc->kept_len += len;
}

void open_channel(pfwd_conn* pc, const char* host, int port) {
    pc->ch = ssh_chan_new_port(pc->c, pc->s);
    ssh_open_forward(pc->ch, host, port);
}

// The socket reads while its channel is open and neither its own channel's
// backlog nor the session-wide throttle holds it.
void apply_throttles(pfwd_conn* pc, bool session_throttled) {
    bool frozen = !pc->ready || pc->throttled || session_throttled;
    (*pc->s)->set_frozen(pc->s, frozen ? 1 : 0);
}

void send_to_channel(pfwd_conn* pc, const char* data, int len) {
    if (fwdchan_write(pc->ch, data, len) > 0) {
        pc->throttled = true;
        (*pc->s)->set_frozen(pc->s, 1);
    }
}

// Returns 0 once the connection is closed.
int read_socks(pfwd_conn* pc, const char* data, int len) {
    while (len > 0 && pc->dynamic) {
        int used;
        int result =
            socks_feed(&pc->socks, reinterpret_cast<const unsigned char*>(data), len, &used);
        data += used;
        len -= used;
        if (pc->socks.replylen)
            (*pc->s)->write(pc->s, reinterpret_cast<const char*>(pc->socks.reply),
                            pc->socks.replylen);
        if (result == SOCKS_CLOSE) {
            pfwd_close(pc->s);
            return 0;
        }
        if (result == SOCKS_CONNECT) {
            pc->dynamic = false;
            pc->socks_pending = true;
            (*pc->s)->set_frozen(pc->s, 1);
            keep(pc, data, len);
            open_channel(pc, pc->socks.host, pc->socks.port);
            return 1;
        }
    }
    return 1;
}

int on_receive(plug p, int, char* data, int length) {
    pfwd_conn* pc = of(p);
    if (pc->dynamic) return read_socks(pc, data, length);
    if (pc->ready && pc->ch)
        send_to_channel(pc, data, length);
    else
        keep(pc, data, length);
    return 1;
}

void on_sent(plug p, int backlog) {
    pfwd_conn* pc = of(p);
    if (!pc->ch || pc->ch->closing) return;
    if (pc->c->version == 1) {
        // SSH-1 has no windows: the connection's throttle is lifted.
        if (pc->ch->throttling_conn && backlog < kSsh1ThrottleLimit) {
            pc->ch->throttling_conn = false;
            ssh_throttle_conn(pc->c, -1);
        }
        return;
    }
    if (backlog < static_cast<int>(kChanWindow))
        chan2_set_window(pc->ch, kChanWindow - static_cast<uint32_t>(backlog));
}

int on_closing(plug p, const char*, int, int) {
    pfwd_conn* pc = of(p);
    if (sshchan* ch = pc->ch) {
        pc->ch = nullptr;
        ch->sock = nullptr;
        // A channel still opening is closed once its confirmation arrives.
        if (!ch->half_open) fwdchan_close(ch);
    }
    pc->socks_pending = false; // the client is gone
    pfwd_close(pc->s);
    return 1;
}

int on_accepting(plug p, SOCKET handle) {
    pfwd_conn* listener = of(p);
    pfwd_conn* pc = conn_new(listener->c, &conn_ops);
    net_sock s = socket_new_accepted(handle, plug_of(pc));
    if (!s) {
        conn_free(pc);
        return 1;
    }
    pc->s = s;
    (*s)->set_private(s, pc);
    if (!listener->dhost) {
        pc->dynamic = true;
        socks_start(&pc->socks);
        (*s)->set_frozen(s, 0);
    } else {
        open_channel(pc, listener->dhost, listener->dport);
    }
    return 0;
}

} // namespace

const char* pfwd_listen(const char* dhost, int dport, sshconn* c, const char* saddr, int port,
                        const sshcfg* cfg, net_sock* out, int family) {
    *out = nullptr;
    pfwd_conn* pc = conn_new(c, &listener_ops);
    if (dhost) pc->dhost = text_dup(dhost);
    pc->dport = dport;
    net_sock s = socket_new_listener(saddr, port, plug_of(pc), !cfg->lport_acceptall, family);
    if (const char* err = (*s)->error_text(s)) {
        (*s)->close(s);
        conn_free(pc);
        return err;
    }
    pc->s = s;
    (*s)->set_private(s, pc);
    *out = s;
    return nullptr;
}

const char* pfwd_connect_out(net_sock* out, const char* host, int port, sshchan* ch,
                             const sshcfg* cfg, int family) {
    *out = nullptr;
    char* canonical = nullptr;
    net_address* addr = proxy_name_lookup(host, &canonical, family, cfg);
    std::free(canonical);
    if (const char* err = addr->error) {
        address_free(addr);
        return err;
    }
    pfwd_conn* pc = conn_new(ch->c, &conn_ops);
    pc->ch = ch;
    pc->ready = true;
    net_sock s = proxy_new_connection(addr, host, port, 0, 0, plug_of(pc), cfg);
    if (const char* err = (*s)->error_text(s)) {
        (*s)->close(s);
        conn_free(pc);
        return err;
    }
    pc->s = s;
    (*s)->set_private(s, pc);
    *out = s;
    return nullptr;
}

void pfwd_unthrottle(net_sock s) {
    if (!s) return;
    auto* pc = static_cast<pfwd_conn*>((*s)->get_private(s));
    if (!pc) return;
    pc->ready = true;
    if (pc->socks_pending) {
        unsigned char reply[10];
        int n = socks_success_reply(&pc->socks, reply);
        (*s)->write(s, reinterpret_cast<const char*>(reply), n);
        pc->socks_pending = false;
    }
    pc->throttled = false;
    apply_throttles(pc, pc->c->throttled_all);
    if (pc->kept_len && pc->ch) {
        char* kept = pc->kept;
        int n = pc->kept_len;
        pc->kept = nullptr;
        pc->kept_len = 0;
        send_to_channel(pc, kept, n);
        std::free(kept);
    }
}

void pfwd_channel_drained(net_sock s, bool session_throttled) {
    if (!s) return;
    auto* pc = static_cast<pfwd_conn*>((*s)->get_private(s));
    if (!pc) {
        (*s)->set_frozen(s, session_throttled ? 1 : 0);
        return;
    }
    pc->throttled = false;
    apply_throttles(pc, session_throttled);
}

void pfwd_session_throttle(net_sock s, bool on, bool channel_holds) {
    if (!s) return;
    auto* pc = static_cast<pfwd_conn*>((*s)->get_private(s));
    if (!pc) {
        (*s)->set_frozen(s, on || channel_holds ? 1 : 0);
        return;
    }
    apply_throttles(pc, on);
}

void pfwd_close(net_sock s) {
    if (!s) return;
    auto* pc = static_cast<pfwd_conn*>((*s)->get_private(s));
    if (pc && pc->socks_pending) {
        unsigned char reply[10];
        int n = socks_failure_reply(&pc->socks, reply);
        (*s)->write(s, reinterpret_cast<const char*>(reply), n);
    }
    (*s)->close(s);
    if (pc) conn_free(pc);
}
