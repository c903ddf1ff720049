// The forwarded socket as the channel layer sees it, and the reader of the
// "forwarded-tcpip" channels the server opens for remote forwards.
#include "ssh/channel/channel.h"
#include "ssh/portfwd/portfwd.h"
#include "ssh/transport/sshconn.h"

#include <string>

namespace {

const char* open_forwarded(sshconn* c, sshpkt* p, uint32_t maxpkt, sshchan** out, net_sock* sock) {
    std::string addr = pkt_get_string(p);
    int port = static_cast<int>(pkt_get_u32(p));
    std::string orig = pkt_get_string(p);
    int orig_port = static_cast<int>(pkt_get_u32(p));
    if (ssh_refuse_truncated(c, p)) return nullptr; // the session has ended
    ssh_logf("Received remote port %d open request from %s:%d", port, orig.c_str(), orig_port);
    const rfwd* rf = rfwd_find_port(c, port);
    if (!rf) return "Remote port is not recognised";
    if (maxpkt == 0) return "Maximum packet of 0";
    ssh_logf("Attempting to forward remote port to %s:%d", rf->dhost, rf->dport);
    sshchan* ch = ssh_chan_new(c, CHAN_PORT);
    if (const char* e =
            pfwd_connect_out(sock, rf->dhost, rf->dport, ch, &c->cfg, rfwd_family(rf))) {
        ssh_logf("Port open failed: %s", e);
        ssh_chan_free(ch);
        return "Port open failed";
    }
    ssh_logf("Forwarded port opened successfully");
    *out = ch;
    return nullptr;
}

const chan_port_end port_end = {pfwd_close, pfwd_session_throttle, pfwd_channel_drained,
                                pfwd_unthrottle};

} // namespace

void pfwd_install_channel_end() {
    chan_install_port_end(&port_end, open_forwarded);
}
