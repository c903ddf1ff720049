// The X client's connection set-up through x11_forward_client_data, in
// pieces of arbitrary sizes, against a fake authorisation of fixed bytes
// (so that inputs can pass it) on a channel of a session in its data phase.
// Byte 0 chooses the protocol (bit 0: XDM-AUTHORIZATION-1) and byte 1 the
// pieces' sizes; the rest is what the client sends.
#include "ssh/channel/channel.h"
#include "ssh/testing/fuzz_conn.h"
#include "ssh/x11/x11_internal.h"

#include <cstdlib>

namespace {

// The display's end: counts what reaches it.
struct DisplaySocket {
    const socket_ops* fn;
    size_t written;
};

DisplaySocket display;

const socket_ops* DisplayOps() {
    static const socket_ops ops = {[](net_sock, plug p) { return p; },
                                   [](net_sock) {},
                                   [](net_sock, const char*, int n) {
                                       if (n < 0) std::abort();
                                       display.written += static_cast<size_t>(n);
                                       return 0;
                                   },
                                   [](net_sock, const char*, int) { return 0; },
                                   [](net_sock) {},
                                   [](net_sock, void*) {},
                                   [](net_sock) -> void* { return nullptr; },
                                   [](net_sock, int) {},
                                   [](net_sock) -> const char* { return nullptr; }};
    return &ops;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    fuzz_conn::Init();
    sshconn* c = fuzz_conn::New(2);
    c->state = SSH_STATE_SESSION;
    ssh2_install_handlers(c);
    ssh2_channel_handlers_install(c);
    sshchan* ch = ssh_chan_new(c, CHAN_X11);
    ch->remote_id = 9;
    ch->remote_window = 0x10000;
    ch->remote_maxpkt = 0x4000;
    char proto[20], hex[64];
    c->x11auth = x11_auth_new(proto, hex, (data[0] & 1) ? X11_XDM : X11_MIT);
    for (int i = 0; i < 16; ++i)
        c->x11auth->fake[i] = static_cast<unsigned char>(i + 1);
    if (c->x11auth->protocol == X11_XDM) c->x11auth->fake[8] = 0;
    display = {DisplayOps(), 0};
    x11_conn* x = x11_conn_new(reinterpret_cast<net_sock>(&display), ch, c->x11auth, 0x7f000001,
                               (data[0] & 2) ? -1 : 6010);
    uint32_t seed = data[1];
    size_t at = 2;
    while (at < size && ch->x11) {
        seed = seed * 1103515245u + 12345u;
        size_t piece = 1 + (seed >> 16) % 40;
        if (piece > size - at) piece = size - at;
        x11_forward_client_data(x, reinterpret_cast<const char*>(data + at),
                                static_cast<int>(piece));
        at += piece;
    }
    // A refused set-up sends nothing to the display; an accepted one sends
    // at least the rewritten header.
    if (!ch->x11 && display.written != 0) std::abort();
    if (ch->x11 && x->verified && display.written < 12) std::abort();
    fuzz_conn::Free(c);
    return 0;
}
