// Server packets through ssh1_dispatch into the SSH-1 data phase's
// handlers, with an open port channel (256) on a socket that drops what it
// is given and a half-open one (257) whose local end has gone. The first
// byte's bit 0 turns X11 forwarding on; bit 1 makes the front end hold
// more output than the throttle limit. Each packet is a 2-byte length and
// its payload from the type byte on.
#include "ssh/channel/channel.h"
#include "ssh/testing/fuzz_conn.h"
#include "ssh/transport/fuzz/kex_packet.h"
#include "ssh/session/session.h"
#include "ssh/transport/ssh1.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_conn::Init();
    static fuzz_conn::DropSocket local{fuzz_conn::DropOps()};
    static bool held;
    if (size < 1) return 0;
    held = data[0] & 2;
    frontend_set_output([](void*, int, const char*, int) { return held ? 0x10000 : 0; });
    sshconn* c = fuzz_conn::New(1);
    c->protocol = ssh1_dispatch;
    ssh1_install_handlers(c);
    c->host = static_cast<char*>(std::calloc(1, 1));
    c->cfg.nopty = 1;
    c->cfg.x11_forward = data[0] & 1;
    // A display the proxy layer refuses at once: no connection leaves.
    std::snprintf(c->cfg.x11_display, sizeof c->cfg.x11_display, "unix:0");
    c->cfg.portfwd[0] = 0;
    ssh1_state* s = ssh1_state_of(c);
    s->login_done = true;
    ssh1_connection(c, nullptr, 0, nullptr);
    sshchan* port = ssh_chan_new_port(c, reinterpret_cast<net_sock>(&local));
    port->half_open = false;
    port->kind = CHAN_PORT;
    port->remote_id = 1;
    ssh_chan_new_port(c, nullptr);
    size_t at = 1;
    while (at + 2 <= size && c->state != SSH_STATE_CLOSED) {
        size_t len = size_t(data[at]) << 8 | data[at + 1];
        at += 2;
        if (len > size - at) len = size - at;
        sshpkt* p = fuzz_kex_packet(data + at, len);
        at += len;
        ssh1_dispatch(c, nullptr, 0, p);
        pkt_free(p);
        // A channel is freed only once all four close messages went by.
        for (int i = 0; sshchan* ch = ssh_chan_at(c, i); ++i)
            if (ch->closing > 15) std::abort();
    }
    fuzz_conn::Free(c);
    frontend_set_output(nullptr);
    return 0;
}
