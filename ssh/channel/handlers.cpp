// The handlers of channel messages: window, data, EOF, close, the open
// replies and the channel requests on the main channel.
#include "ssh/base/byte_order.h"
#include "ssh/channel/channel.h"
#include "ssh/frontend/frontend.h"
#include "ssh/transport/sshconn.h"

#include <cstdio>
#include <cstring>

namespace {

// A channel message for a channel that does not exist (or, for the open
// replies, one that awaits no reply) ends the session.
void no_such_channel(sshconn* c, const char* what, uint32_t id) {
    char text[96];
    std::snprintf(text, sizeof text, "Received %s for nonexistent channel %u", what, id);
    ssh_disconnect(c, nullptr, text, 2, 0);
}

void protocol_error(sshconn* c, const char* text) {
    ssh_disconnect(c, nullptr, text, 2, 0);
}

// The channel a message names, open on both sides; none after the session
// has been ended for it.
sshchan* recipient(sshconn* c, sshpkt* p, const char* what) {
    uint32_t id = pkt_get_u32(p);
    if (ssh_refuse_truncated(c, p)) return nullptr;
    sshchan* ch = ssh_chan_find(c, id);
    if (!ch || ch->half_open) {
        no_such_channel(c, what, id);
        return nullptr;
    }
    return ch;
}

void send_close(sshchan* ch) {
    sshpkt* p = pkt2_begin(SSH2_MSG_CHANNEL_CLOSE);
    pkt_add_u32(p, ch->remote_id);
    pkt2_send(ch->c, p);
}

// A string field at the read position that ends exactly at the packet's
// end or before it; its length, or -1.
int str_field(const sshpkt* p, int at) {
    if (p->length - at < 4) return -1;
    uint32_t n = get_u32_be(p->data + at);
    if (n > static_cast<uint32_t>(p->length - at - 4)) return -1;
    return static_cast<int>(n);
}

// Whether the fields from the position are: a first field of first_len
// bytes (4 for a number), a boolean, two strings, filling the rest.
bool exit_signal_plausible(const sshpkt* p, int at, bool numeric) {
    if (numeric) {
        if (p->length - at < 4) return false;
        at += 4;
    } else {
        int n = str_field(p, at);
        if (n < 0) return false;
        at += 4 + n;
    }
    if (p->length - at < 1) return false;
    at += 1;
    for (int i = 0; i < 2; ++i) {
        int n = str_field(p, at);
        if (n < 0) return false;
        at += 4 + n;
    }
    return at == p->length;
}

void exit_signal(sshconn* c, sshpkt* p) {
    int at = p->readpos;
    bool num = exit_signal_plausible(p, at, true);
    bool std_form = exit_signal_plausible(p, at, false);
    bool first_zero = p->length - at >= 4 && get_u32_be(p->data + at) == 0;
    c->exitcode = 128;
    if (num && !std_form && !first_zero) {
        int sig = static_cast<int>(pkt_get_u32(p));
        c->exitcode = 128 + sig;
        int core = pkt_get_bool(p);
        const char* msg;
        int msglen;
        pkt_get_str(p, &msg, &msglen);
        char fmt[64];
        std::snprintf(fmt, sizeof fmt, " %d", sig);
        ssh_logf("Server exited on signal%s%s%s%.*s%s", fmt, core ? " (core dumped)" : "",
                 msglen ? " (\"" : "", msglen, msg ? msg : "", msglen ? "\")" : "");
    } else if (std_form && (!num || first_zero)) {
        const char* name;
        int namelen;
        pkt_get_str(p, &name, &namelen);
        int core = pkt_get_bool(p);
        const char* msg;
        int msglen;
        pkt_get_str(p, &msg, &msglen);
        ssh_logf("Server exited on signal%s%.*s%s%s%s%.*s%s", namelen ? " \"" : "", namelen,
                 name ? name : "", namelen ? "\"" : "", core ? " (core dumped)" : "",
                 msglen ? " (\"" : "", msglen, msg ? msg : "", msglen ? "\")" : "");
    } else {
        ssh_logf("Server exited on signal");
    }
}

} // namespace

void ssh2_channel_handlers_install(sshconn* c) {
    c->handlers[SSH2_MSG_GLOBAL_REQUEST] = ssh2_msg_global_request;
    c->handlers[SSH2_MSG_CHANNEL_OPEN] = ssh2_msg_chan_open;
    c->handlers[SSH2_MSG_CHANNEL_OPEN_CONFIRMATION] = ssh2_msg_open_confirm;
    c->handlers[SSH2_MSG_CHANNEL_OPEN_FAILURE] = ssh2_msg_open_failure;
    c->handlers[SSH2_MSG_CHANNEL_WINDOW_ADJUST] = ssh2_msg_window_adjust;
    c->handlers[SSH2_MSG_CHANNEL_DATA] = ssh2_msg_chan_data;
    c->handlers[SSH2_MSG_CHANNEL_EXTENDED_DATA] = ssh2_msg_chan_data;
    c->handlers[SSH2_MSG_CHANNEL_EOF] = ssh2_msg_chan_eof;
    c->handlers[SSH2_MSG_CHANNEL_CLOSE] = ssh2_msg_chan_close;
    c->handlers[SSH2_MSG_CHANNEL_REQUEST] = ssh2_msg_chan_request;
}

void ssh2_msg_window_adjust(sshconn* c, sshpkt* p) {
    uint32_t id = pkt_get_u32(p);
    uint32_t add = pkt_get_u32(p);
    if (ssh_refuse_truncated(c, p)) return;
    sshchan* ch = ssh_chan_find(c, id);
    if (!ch || ch->closing || ch->half_open) return;
    // A window beyond 2^32-1 is held at the largest.
    ch->remote_window =
        add > 0xFFFFFFFFu - ch->remote_window ? 0xFFFFFFFFu : ch->remote_window + add;
    chan2_flush_and_unthrottle(ch);
}

void ssh2_msg_chan_data(sshconn* c, sshpkt* p) {
    bool ext = p->type == SSH2_MSG_CHANNEL_EXTENDED_DATA;
    sshchan* ch = recipient(c, p, ext ? "channel extended data" : "channel data");
    if (!ch) return;
    uint32_t code = ext ? pkt_get_u32(p) : 1;
    const char* data;
    int len;
    pkt_get_str(p, &data, &len);
    if (ssh_refuse_truncated(c, p)) return;
    if (code != 1) return; // only standard error is taken
    if (static_cast<uint32_t>(len) > kChanMaxPacket) {
        protocol_error(c, "Received channel data larger than the maximum packet");
        return;
    }
    if (static_cast<uint32_t>(len) > ch->local_window) {
        protocol_error(c, "Received channel data beyond the channel window");
        return;
    }
    ch->local_window -= static_cast<uint32_t>(len);
    int held = 0;
    switch (ch->kind) {
    case CHAN_MAIN:
        held = frontend_from_backend(c->frontend, ext, data, len);
        break;
    case CHAN_X11:
        if (ch->x11 && chan_x11_end_of()) held = chan_x11_end_of()->client_data(ch->x11, data, len);
        break;
    case CHAN_PORT:
        if (ch->sock) held = (*ch->sock)->write(ch->sock, data, len);
        break;
    case CHAN_AGENT:
        // No agent exists here: every complete request gets the failure reply.
        for (int i = 0; i < len; ++i) {
            if (ch->agent_got < 4) {
                ch->agent_lenbuf[ch->agent_got++] = static_cast<unsigned char>(data[i]);
                if (ch->agent_got == 4) ch->agent_total = 4 + get_u32_be(ch->agent_lenbuf);
            } else {
                ++ch->agent_got;
            }
            if (ch->agent_got >= 4 && ch->agent_got == ch->agent_total) {
                static const char failure[5] = {0, 0, 0, 1, 5};
                fwdchan_write(ch, failure, 5);
                ch->agent_got = ch->agent_total = 0;
            }
        }
        break;
    default:
        break;
    }
    if (c->state == SSH_STATE_CLOSED) return;
    if (held >= 0 && static_cast<uint32_t>(held) < kChanWindow)
        chan2_set_window(ch, kChanWindow - static_cast<uint32_t>(held));
}

void ssh2_msg_chan_eof(sshconn* c, sshpkt* p) {
    sshchan* ch = recipient(c, p, "channel EOF");
    if (!ch) return;
    if (ch->kind == CHAN_PORT || ch->kind == CHAN_X11) {
        ssh_chan_close_local_end(ch);
        fwdchan_close(ch);
    }
}

void ssh2_msg_chan_close(sshconn* c, sshpkt* p) {
    uint32_t id = pkt_get_u32(p);
    if (ssh_refuse_truncated(c, p)) return;
    sshchan* ch = ssh_chan_find(c, id);
    if (!ch || ch->half_open) {
        ssh_fatal(c, "Received CHANNEL_CLOSE for %s channel %u\n", ch ? "half-open" : "nonexistent",
                  id);
        return;
    }
    ssh_chan_close_local_end(ch);
    if (!ch->closing) {
        send_close(ch);
        ch->closing = 1;
    }
    ssh_chan_free(ch);
    if (c->state == SSH_STATE_CLOSED) return;
    if (!c->cfg.ssh_no_shell && ssh_chan_count(c) == 0)
        ssh_disconnect(c, "All channels closed", nullptr, 0, 1);
}

void ssh2_msg_open_confirm(sshconn* c, sshpkt* p) {
    uint32_t id = pkt_get_u32(p);
    uint32_t remote_id = pkt_get_u32(p);
    uint32_t remote_window = pkt_get_u32(p);
    uint32_t remote_maxpkt = pkt_get_u32(p);
    if (ssh_refuse_truncated(c, p)) return;
    sshchan* ch = ssh_chan_find(c, id);
    if (c->mainchan && c->mainchan->half_open && ch != c->mainchan) {
        ssh_fatal(c, "Server's channel confirmation cited wrong channel");
        return;
    }
    if (!ch || !ch->half_open) {
        no_such_channel(c, "channel open confirmation", id);
        return;
    }
    ch->remote_id = remote_id;
    ch->remote_window = remote_window;
    ch->remote_maxpkt = remote_maxpkt;
    if (ch->remote_maxpkt == 0) {
        // Nothing could ever be sent on it.
        protocol_error(c, "Server's channel confirmation gave a maximum packet of 0");
        return;
    }
    ch->half_open = false;
    if (ch == c->mainchan) {
        if (c->hooks && c->hooks->main_channel_opened) c->hooks->main_channel_opened(c, p);
        return;
    }
    if (ch->kind != CHAN_PORT_OPENING) return;
    ch->kind = CHAN_PORT;
    if (ch->closing || !ch->sock) {
        // The local end went away while the open was on its way: what it
        // wrote goes as the window allows, then the close.
        ch->closing = 0;
        ch->close_when_sent = true;
        chan2_flush_out(ch);
        return;
    }
    if (const chan_port_end* end = chan_port_end_of()) end->unthrottle(ch->sock);
    if (c->state != SSH_STATE_CLOSED && !ch->closing) chan2_flush_out(ch);
}

void ssh2_msg_open_failure(sshconn* c, sshpkt* p) {
    uint32_t id = pkt_get_u32(p);
    uint32_t code = pkt_get_u32(p);
    const char* text;
    int len;
    pkt_get_str(p, &text, &len);
    if (ssh_refuse_truncated(c, p)) return;
    sshchan* ch = ssh_chan_find(c, id);
    if (!ch || !ch->half_open) {
        no_such_channel(c, "channel open failure", id);
        return;
    }
    if (ch == c->mainchan) {
        if (c->hooks && c->hooks->main_channel_refused) c->hooks->main_channel_refused(c);
        return;
    }
    static const char* const reasons[] = {"Administratively prohibited", "Connect failed",
                                          "Unknown channel type", "Resource shortage"};
    ssh_logf("Forwarded connection refused by server: %s [%.*s]",
             code >= 1 && code <= 4 ? reasons[code - 1] : "<unknown reason code>", len, text);
    ssh_chan_close_local_end(ch);
    ssh_chan_free(ch);
}

void ssh2_msg_chan_request(sshconn* c, sshpkt* p) {
    uint32_t id = pkt_get_u32(p);
    const char* type;
    int typelen;
    pkt_get_str(p, &type, &typelen);
    int want_reply = pkt_get_bool(p);
    if (ssh_refuse_truncated(c, p)) return;
    sshchan* ch = ssh_chan_find(c, id);
    if (!ch || ch->half_open) {
        char text[96];
        std::snprintf(text, sizeof text, "Received channel request for nonexistent channel %u", id);
        ssh_disconnect(c, nullptr, text, 2, 0);
        return;
    }
    auto is = [&](const char* name) {
        return type && typelen == static_cast<int>(std::strlen(name)) &&
               !std::memcmp(type, name, static_cast<size_t>(typelen));
    };
    bool ok = false;
    if (ch == c->mainchan && is("exit-status")) {
        uint32_t code = pkt_get_u32(p);
        if (ssh_refuse_truncated(c, p)) return;
        c->exitcode = static_cast<int>(code);
        ssh_logf("Server sent command exit status %d", c->exitcode);
        ok = true;
    } else if (ch == c->mainchan && is("exit-signal")) {
        exit_signal(c, p);
        ok = true;
    }
    if (want_reply && c->state != SSH_STATE_CLOSED) {
        sshpkt* r = pkt2_begin(ok ? 99 : 100);
        pkt_add_u32(r, ch->remote_id);
        pkt2_send(c, r);
    }
}

void ssh2_msg_global_request(sshconn* c, sshpkt* p) {
    const char* type;
    int len;
    pkt_get_str(p, &type, &len);
    int want_reply = pkt_get_bool(p);
    if (ssh_refuse_truncated(c, p)) return;
    if (want_reply) pkt2_send(c, pkt2_begin(SSH2_MSG_REQUEST_FAILURE));
}
