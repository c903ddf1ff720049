// The SSH-1 data phase's handlers: terminal output, the exit status, the
// forwarded channels' opens, data and the four-message close.
#include "ssh/channel/channel.h"
#include "ssh/frontend/frontend.h"
#include "ssh/portfwd/portfwd.h"
#include "ssh/session/session.h"
#include "ssh/transport/ssh1.h"
#include "ssh/x11/x11.h"

#include <string>

namespace {

// The closing bits of an SSH-1 channel.
enum { CLOSE_SENT = 1, CONFIRMATION_SENT = 2, CLOSE_RECEIVED = 4, CONFIRMATION_RECEIVED = 8 };
constexpr int kAllClosed = CLOSE_SENT | CONFIRMATION_SENT | CLOSE_RECEIVED | CONFIRMATION_RECEIVED;
constexpr size_t kMaxHost = 255;

void nonexistent(sshconn* c, const char* message, uint32_t id) {
    ssh_fatal(c, "Received %s for nonexistent channel %d", message, static_cast<int>(id));
}

// A channel the server's open reply may name: one of ours still opening.
sshchan* opening_channel(sshconn* c, uint32_t id) {
    sshchan* ch = ssh_chan_find(c, id);
    return ch && ch->half_open && ch->kind == CHAN_PORT_OPENING ? ch : nullptr;
}

void open_failure(sshconn* c, uint32_t remote) {
    pkt1_send(c, SSH1_MSG_CHANNEL_OPEN_FAILURE, PKT_INT, remote, PKT_END);
}

void confirm_open(sshconn* c, sshchan* ch, uint32_t remote) {
    ch->remote_id = remote;
    pkt1_send(c, SSH1_MSG_CHANNEL_OPEN_CONFIRMATION, PKT_INT, remote, PKT_INT, ch->local_id,
              PKT_END);
}

void close_local(sshchan* ch) {
    if (ch->kind == CHAN_X11 && ch->x11) {
        x11_conn_close(static_cast<x11_conn*>(ch->x11));
        ch->x11 = nullptr;
        ch->sock = nullptr;
    } else if (ch->sock) {
        net_sock s = ch->sock;
        ch->sock = nullptr;
        pfwd_close(s);
    }
}

void release_throttle(sshconn* c, sshchan* ch) {
    if (!ch->throttling_conn) return;
    ch->throttling_conn = false;
    ssh_throttle_conn(c, -1);
}

} // namespace

void ssh1_msg_output(sshconn* c, sshpkt* p) {
    const char* text;
    int len;
    pkt_get_str(p, &text, &len);
    if (!text) {
        ssh_fatal(c, "Incoming terminal data packet was badly formed");
        return;
    }
    int held = frontend_from_backend(c->frontend, p->type == SSH1_SMSG_STDERR_DATA, text, len);
    ssh1_state* s = ssh1_state_of(c);
    if (held > kSsh1BufferLimit && !s->stdout_throttling) {
        s->stdout_throttling = true;
        ssh_throttle_conn(c, 1);
    }
}

void ssh1_unthrottle(sshconn* c, int backlog) {
    ssh1_state* s = c->ssh1;
    if (!s || !s->stdout_throttling || backlog >= kSsh1BufferLimit) return;
    s->stdout_throttling = false;
    ssh_throttle_conn(c, -1);
}

void ssh1_msg_exit_status(sshconn* c, sshpkt* p) {
    uint32_t code = pkt_get_u32(p);
    if (ssh_refuse_truncated(c, p)) return;
    c->exitcode = static_cast<int>(code);
    ssh_logf("Server sent command exit status %d", c->exitcode);
    pkt1_send(c, SSH1_CMSG_EXIT_CONFIRMATION, PKT_END);
    ssh_disconnect(c, nullptr, nullptr, 0, 1);
}

void ssh1_msg_open_confirm(sshconn* c, sshpkt* p) {
    uint32_t id = pkt_get_u32(p);
    uint32_t remote_id = pkt_get_u32(p);
    if (ssh_refuse_truncated(c, p)) return;
    sshchan* ch = opening_channel(c, id);
    if (!ch) {
        nonexistent(c, "CHANNEL_OPEN_CONFIRMATION", id);
        return;
    }
    ch->remote_id = remote_id;
    ch->half_open = false;
    ch->kind = CHAN_PORT;
    if (ch->closing || !ch->sock) {
        // The local end went away while the open was on its way.
        pkt1_send(c, SSH1_MSG_CHANNEL_CLOSE, PKT_INT, ch->remote_id, PKT_END);
        ch->closing |= CLOSE_SENT;
        return;
    }
    pfwd_unthrottle(ch->sock);
}

void ssh1_msg_open_failure(sshconn* c, sshpkt* p) {
    uint32_t id = pkt_get_u32(p);
    if (ssh_refuse_truncated(c, p)) return;
    sshchan* ch = opening_channel(c, id);
    if (!ch) {
        nonexistent(c, "CHANNEL_OPEN_FAILURE", id);
        return;
    }
    ssh_logf("Forwarded connection refused by server");
    close_local(ch);
    ssh_chan_free(ch);
}

void ssh1_msg_chan_data(sshconn* c, sshpkt* p) {
    uint32_t id = pkt_get_u32(p);
    const char* data;
    int len;
    pkt_get_str(p, &data, &len);
    if (ssh_refuse_truncated(c, p)) return;
    sshchan* ch = ssh_chan_find(c, id);
    if (!ch || ch->half_open) {
        nonexistent(c, "CHANNEL_DATA", id);
        return;
    }
    if (ch->closing) return;
    int held = 0;
    if (ch->kind == CHAN_X11 && ch->x11)
        held = x11_forward_client_data(static_cast<x11_conn*>(ch->x11), data, len);
    else if (ch->kind == CHAN_PORT && ch->sock)
        held = (*ch->sock)->write(ch->sock, data, len);
    if (held > kSsh1BufferLimit && !ch->throttling_conn) {
        ch->throttling_conn = true;
        ssh_throttle_conn(c, 1);
    }
}

void ssh1_msg_chan_close(sshconn* c, sshpkt* p) {
    bool close = p->type == SSH1_MSG_CHANNEL_CLOSE;
    uint32_t id = pkt_get_u32(p);
    if (ssh_refuse_truncated(c, p)) return;
    sshchan* ch = ssh_chan_find(c, id);
    if (!ch || ch->half_open) {
        ssh_fatal(c, "Received CHANNEL_CLOSE%s for %s channel %d\n", close ? "" : "_CONFIRMATION",
                  ch ? "half-open" : "nonexistent", static_cast<int>(id));
        return;
    }
    if (!(ch->closing & CLOSE_SENT)) {
        if (ch->kind == CHAN_X11)
            ssh_logf("Forwarded X11 connection terminated");
        else
            ssh_logf("Forwarded port closed");
        close_local(ch);
    }
    ch->closing |= close ? CLOSE_RECEIVED : CONFIRMATION_RECEIVED;
    int sent_bit = close ? CLOSE_SENT : CONFIRMATION_SENT;
    if (!(ch->closing & sent_bit)) {
        pkt1_send(c, close ? SSH1_MSG_CHANNEL_CLOSE : SSH1_MSG_CHANNEL_CLOSE_CONFIRMATION, PKT_INT,
                  ch->remote_id, PKT_END);
        ch->closing |= sent_bit;
    }
    if (ch->closing == kAllClosed) {
        release_throttle(c, ch);
        ssh_chan_free(ch);
    }
}

void ssh1_msg_x11_open(sshconn* c, sshpkt* p) {
    uint32_t remote = pkt_get_u32(p);
    if (ssh_refuse_truncated(c, p)) return;
    ssh_logf("Received X11 connect request");
    if (!c->x11_enabled) {
        open_failure(c, remote);
        ssh_logf("Rejected X11 connect request");
        return;
    }
    sshchan* ch = ssh_chan_new(c, CHAN_X11);
    x11_conn* x = nullptr;
    // SSH-1's open names no originator: its address and port stay unknown.
    if (x11_parse_display(&x, c->cfg.x11_display, ch, c->x11auth, "", -1, &c->cfg)) {
        ssh_logf("Opening X11 forward connection failed");
        ssh_chan_free(ch);
        open_failure(c, remote);
        return;
    }
    ssh_logf("Opening X11 forward connection succeeded");
    confirm_open(c, ch, remote);
    ssh_logf("Opened X11 forward channel");
}

void ssh1_msg_port_open(sshconn* c, sshpkt* p) {
    uint32_t remote = pkt_get_u32(p);
    const char* host;
    int hostlen;
    pkt_get_str(p, &host, &hostlen);
    std::string h = host ? std::string(host, static_cast<size_t>(hostlen)) : std::string();
    if (h.size() > kMaxHost) h.resize(kMaxHost);
    h = h.c_str(); // up to a NUL the server put inside
    int port = static_cast<int>(pkt_get_u32(p));
    if (ssh_refuse_truncated(c, p)) return;
    if (!rfwd_find_dest(c, h.c_str(), port)) {
        ssh_logf("Rejected remote port open request for %s:%d", h.c_str(), port);
        open_failure(c, remote);
        return;
    }
    ssh_logf("Received remote port open request for %s:%d", h.c_str(), port);
    sshchan* ch = ssh_chan_new(c, CHAN_PORT);
    net_sock sock = nullptr;
    if (const char* e = pfwd_connect_out(&sock, h.c_str(), port, ch, &c->cfg, 0)) {
        ssh_logf("Port open failed: %s", e);
        ssh_chan_free(ch);
        open_failure(c, remote);
        return;
    }
    ch->sock = sock;
    confirm_open(c, ch, remote);
    ssh_logf("Forwarded port opened successfully");
}
