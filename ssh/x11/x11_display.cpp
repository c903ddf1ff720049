// The display text and the connection of an X11 channel to that display.
#include "ssh/channel/channel.h"
#include "ssh/proxy/proxy.h"
#include "ssh/x11/x11_internal.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int x11_screen_number(const char* display) {
    const char* colon = display ? std::strchr(display, ':') : nullptr;
    if (!colon) return 0;
    const char* dot = std::strchr(colon, '.');
    return dot ? std::atoi(dot + 1) : 0;
}

const char* x11_parse_display(x11_conn** out, const char* display, sshchan* ch, x11_auth* auth,
                              const char* peer_addr, int peer_port, const sshcfg* cfg) {
    *out = nullptr;
    std::string text = display && *display ? display : ":0";
    if (text[0] == ':') text = "localhost" + text;
    size_t colon = text.find(':');
    std::string host = text.substr(0, colon < 127 ? colon : 127);
    int number = colon == std::string::npos ? 0 : std::atoi(text.c_str() + colon + 1);
    if (host == "unix") return "unix sockets not supported on this platform";
    int port = 6000 + number;

    char* canonical = nullptr;
    net_address* addr = proxy_name_lookup(host.c_str(), &canonical, 0, cfg);
    std::free(canonical);
    if (const char* err = addr->error) {
        address_free(addr);
        return err;
    }

    int a, b, c, d;
    uint32_t ip = 0;
    if (peer_addr && std::sscanf(peer_addr, "%d.%d.%d.%d", &a, &b, &c, &d) == 4) {
        ip = (uint32_t(a & 0xff) << 24) | (uint32_t(b & 0xff) << 16) | (uint32_t(c & 0xff) << 8) |
             uint32_t(d & 0xff);
    } else {
        peer_port = -1;
    }
    x11_conn* x = x11_conn_new(nullptr, ch, auth, ip, peer_port);
    net_sock s = proxy_new_connection(addr, host.c_str(), port, 0, 0, x11_conn_plug(x), cfg);
    if (const char* err = (*s)->error_text(s)) {
        (*s)->close(s);
        x11_conn_close(x);
        return err;
    }
    x->s = s;
    ch->sock = s;
    *out = x;
    return nullptr;
}
