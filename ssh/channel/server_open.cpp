// Channels the server opens: forwarded ports and X11 go to the floors that
// installed their readers (x11/ accepts once the server has granted X11
// forwarding), the agent and every other type are refused.
#include "ssh/channel/channel.h"
#include "ssh/transport/sshconn.h"

#include <cstring>
#include <string>

namespace {

// The type under which servers open agent channels.
constexpr char kAgentChannelType[] = "auth-agent@openssh.com";

void reject(sshconn* c, uint32_t sender, const char* text) {
    sshpkt* p = pkt2_begin(SSH2_MSG_CHANNEL_OPEN_FAILURE);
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
    std::string type = pkt_get_string(p);
    uint32_t sender = pkt_get_u32(p);
    uint32_t window = pkt_get_u32(p);
    uint32_t maxpkt = pkt_get_u32(p);
    if (ssh_refuse_truncated(c, p)) return;
    const char* error = nullptr;
    net_sock sock = nullptr;
    sshchan* ch = nullptr;
    chan_open_fn open = type == "x11"               ? chan_x11_open()
                        : type == "forwarded-tcpip" ? chan_port_open()
                                                    : nullptr;
    if (open) {
        error = open(c, p, maxpkt, &ch, &sock);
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
    sshpkt* r = pkt2_begin(SSH2_MSG_CHANNEL_OPEN_CONFIRMATION);
    pkt_add_u32(r, sender);
    pkt_add_u32(r, ch->local_id);
    pkt_add_u32(r, kChanWindow);
    pkt_add_u32(r, kChanMaxPacket);
    pkt2_send(c, r);
}
