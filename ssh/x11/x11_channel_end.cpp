// The X11 channel's local end as the channel layer sees it, and the reader
// of the "x11" channels the server opens.
#include "ssh/channel/channel.h"
#include "ssh/transport/sshconn.h"
#include "ssh/x11/x11.h"

#include <string>

namespace {

const char* open_x11(sshconn* c, sshpkt* p, uint32_t maxpkt, sshchan** out, net_sock* sock) {
    std::string addr = pkt_get_string(p);
    int port = static_cast<int>(pkt_get_u32(p));
    if (ssh_refuse_truncated(c, p)) return nullptr; // the session has ended
    ssh_logf("Received X11 connect request from %s:%d", addr.c_str(), port);
    if (!c->x11_enabled) return "X11 forwarding is not enabled";
    if (maxpkt == 0) return "Maximum packet of 0";
    sshchan* ch = ssh_chan_new(c, CHAN_X11);
    x11_conn* x;
    if (x11_parse_display(&x, c->cfg.x11_display, ch, c->x11auth, addr.c_str(), port, &c->cfg)) {
        ssh_chan_free(ch);
        return "Unable to open an X11 connection";
    }
    ssh_logf("Opening X11 forward connection succeeded");
    *out = ch;
    *sock = ch->sock;
    return nullptr;
}

const chan_x11_end x11_end = {
    [](void* x) { x11_conn_close(static_cast<x11_conn*>(x)); },
    [](void* x, const char* data, int len) {
        return x11_forward_client_data(static_cast<x11_conn*>(x), data, len);
    },
};

} // namespace

void x11_install_channel_end() {
    chan_install_x11_end(&x11_end, open_x11);
}
