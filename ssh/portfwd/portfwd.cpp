#include "ssh/portfwd/portfwd.h"

void portfwd_setup(sshconn*, const sshcfg*) {}
void portfwd_free(sshconn*) {}
const rfwd* rfwd_find_port(sshconn*, int) {
    return nullptr;
}
const char* pfwd_connect_out(net_sock* out, const char*, int, sshchan*, const sshcfg*, int) {
    *out = nullptr;
    return "Port forwarding is not available";
}
void pfwd_unthrottle(net_sock) {}
void pfwd_close(net_sock) {}
void replyq_push(sshconn*, replyq_fn, void*) {}
void replyq_dispatch(sshconn*, sshpkt*) {}
void rfwd_reply(sshconn*, sshpkt*, void*) {}
