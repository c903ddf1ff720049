// Channels the server opens: forwarded ports are accepted, X11 once the
// server has granted X11 forwarding, the agent and every other type are
// refused.
#include "ssh/channel/channel.h"
#include "ssh/portfwd/portfwd.h"
#include "ssh/transport/sshconn.h"
#include "ssh/x11/x11.h"

#include <cstring>
#include <string>

namespace {

// The type under which servers open agent channels.
constexpr char kAgentChannelType[] = "auth-agent@openssh.com";

std::string field(sshpkt* p) {
    const char* s;
    int len;
    pkt_get_str(p, &s, &len);
    return s ? std::string(s, static_cast<size_t>(len)) : std::string();
}

void reject(sshconn* c, uint32_t sender, const char* text) {
    sshpkt* p = pkt2_begin(92);
    pkt_add_u32(p, sender);
    pkt_add_u32(p, 2);
    pkt_add_str_start(p);
    pkt_add_str_cstr(p, text);
    pkt_add_str_start(p);
    pkt_add_str_cstr(p, "en");
    pkt2_send(c, p);
    ssh_logf("Rejected channel open: %s", text);
}

} // namespace

void ssh2_msg_chan_open(sshconn* c, sshpkt* p) {
    std::string type = field(p);
    uint32_t sender = pkt_get_u32(p);
    uint32_t window = pkt_get_u32(p);
    uint32_t maxpkt = pkt_get_u32(p);
    const char* error = nullptr;
    net_sock sock = nullptr;
    sshchan* ch = nullptr;
    if (type == "x11") {
        std::string addr = field(p);
        int port = static_cast<int>(pkt_get_u32(p));
        ssh_logf("Received X11 connect request from %s:%d", addr.c_str(), port);
        if (!c->x11_enabled) {
            error = "X11 forwarding is not enabled";
        } else if (maxpkt == 0) {
            error = "Maximum packet of 0";
        } else {
            ch = ssh_chan_new(c, CHAN_X11);
            x11_conn* x;
            if (x11_parse_display(&x, c->cfg.x11_display, ch, c->x11auth, addr.c_str(), port,
                                  &c->cfg)) {
                ssh_chan_free(ch);
                ch = nullptr;
                error = "Unable to open an X11 connection";
            } else {
                ssh_logf("Opening X11 forward connection succeeded");
                sock = ch->sock;
            }
        }
    } else if (type == "forwarded-tcpip") {
        std::string addr = field(p);
        int port = static_cast<int>(pkt_get_u32(p));
        std::string orig = field(p);
        int orig_port = static_cast<int>(pkt_get_u32(p));
        ssh_logf("Received remote port %d open request from %s:%d", port, orig.c_str(), orig_port);
        const rfwd* rf = rfwd_find_port(c, port);
        if (!rf) {
            error = "Remote port is not recognised";
        } else if (maxpkt == 0) {
            error = "Maximum packet of 0";
        } else {
            ssh_logf("Attempting to forward remote port to %s:%d", rf->dhost, rf->dport);
            ch = ssh_chan_new(c, CHAN_PORT);
            if (const char* e =
                    pfwd_connect_out(&sock, rf->dhost, rf->dport, ch, &c->cfg, rfwd_family(rf))) {
                ssh_logf("Port open failed: %s", e);
                ssh_chan_free(ch);
                ch = nullptr;
                error = "Port open failed";
            } else {
                ssh_logf("Forwarded port opened successfully");
            }
        }
    } else if (type == kAgentChannelType) {
        error = "Agent forwarding is not enabled";
    } else {
        error = "Unsupported channel type requested";
    }
    if (c->state == SSH_STATE_CLOSED) return;
    if (error) {
        reject(c, sender, error);
        return;
    }
    ch->sock = sock;
    ch->remote_id = sender;
    ch->remote_window = window;
    ch->remote_maxpkt = maxpkt;
    ch->local_window = kChanWindow;
    sshpkt* r = pkt2_begin(91);
    pkt_add_u32(r, sender);
    pkt_add_u32(r, ch->local_id);
    pkt_add_u32(r, kChanWindow);
    pkt_add_u32(r, kChanMaxPacket);
    pkt2_send(c, r);
}
