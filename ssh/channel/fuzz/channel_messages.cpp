// Server packets through the dispatcher into the channel and global message
// handlers, with a session in its data phase that holds a main channel
// (id 256), an open port channel (257) on a socket that drops what it is
// given, and a half-open one (258). Each packet is a 2-byte length and its
// payload from the type byte on.
#include "ssh/channel/channel.h"
#include "ssh/testing/fuzz_conn.h"
#include "ssh/transport/fuzz/kex_packet.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_conn::Init();
    static fuzz_conn::DropSocket local{fuzz_conn::DropOps()};
    sshconn* c = fuzz_conn::New(2);
    c->state = SSH_STATE_SESSION;
    c->cfg.ssh_no_shell = size > 0 && (data[0] & 1);
    ssh2_install_handlers(c);
    ssh2_channel_handlers_install(c);
    c->mainchan = ssh_chan_new(c, CHAN_MAIN);
    c->mainchan->remote_id = 0;
    c->mainchan->remote_window = 0x10000;
    c->mainchan->remote_maxpkt = 0x100;
    byte_queue_add(&c->mainchan->out, "queued", 6);
    sshchan* port = ssh_chan_new_port(c, reinterpret_cast<net_sock>(&local));
    port->half_open = false;
    port->kind = CHAN_PORT;
    port->remote_id = 1;
    port->remote_maxpkt = 0x4000;
    // The half-open one's local end has gone: its confirmation sends CLOSE.
    ssh_chan_new_port(c, nullptr);
    size_t at = 1;
    while (at + 2 <= size && c->state != SSH_STATE_CLOSED) {
        size_t len = size_t(data[at]) << 8 | data[at + 1];
        at += 2;
        if (len > size - at) len = size - at;
        sshpkt* p = fuzz_kex_packet(data + at, len);
        at += len;
        ssh2_dispatch(c, nullptr, 0, p);
        pkt_free(p);
        // Every channel keeps a window it granted and queues what it holds.
        for (int i = 0; sshchan* ch = ssh_chan_at(c, i); ++i)
            if (ch->local_window > kChanWindow) std::abort();
    }
    fuzz_conn::Free(c);
    return 0;
}
