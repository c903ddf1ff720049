// The local ends the forwarding floors install: one of each per process,
// since they are code, not connection state.
#include "ssh/channel/channel.h"

namespace {

const chan_x11_end* x11_end;
const chan_port_end* port_end;
chan_open_fn x11_open;
chan_open_fn port_open;

} // namespace

void chan_install_x11_end(const chan_x11_end* end, chan_open_fn open) {
    x11_end = end;
    x11_open = open;
}

void chan_install_port_end(const chan_port_end* end, chan_open_fn open) {
    port_end = end;
    port_open = open;
}

const chan_x11_end* chan_x11_end_of() {
    return x11_end;
}

const chan_port_end* chan_port_end_of() {
    return port_end;
}

chan_open_fn chan_x11_open() {
    return x11_open;
}

chan_open_fn chan_port_open() {
    return port_open;
}
