// The session's table of the connection's upward calls.
#include "ssh/channel/channel.h"
#include "ssh/portfwd/portfwd.h"
#include "ssh/session/backend.h"
#include "ssh/session/session.h"
#include "ssh/transport/sshconn.h"
#include "ssh/x11/x11.h"

namespace {

// The keep-alive is the "ping" special of the backend.
constexpr int kSpecialPing = 15;

const conn_hooks session_hooks = {
    ssh2_connection_start,
    ssh1_connection,
    ssh2_main_channel_opened,
    ssh2_main_channel_refused,
    ssh_channels_throttle,
    ssh_channels_teardown,
    [](sshconn* c) { sshb_special(c, kSpecialPing); },
};

} // namespace

void session_install_hooks(sshconn* c) {
    c->hooks = &session_hooks;
    x11_install_channel_end();
    pfwd_install_channel_end();
}
