// The records behind the X11 interface, shared by its files, its tests and
// its fuzz target.
#pragma once

#include "ssh/net/net.h"
#include "ssh/x11/x11.h"

#include <cstdint>

struct counted_tree;

struct x11_auth {
    int protocol;           // X11_MIT or X11_XDM
    unsigned char fake[16]; // what the server's X clients must present
    int fake_len;           // 16
    int local_protocol;     // the display's own authorisation: X11_NO_AUTH here
    unsigned char* local_data;
    int local_len;
    counted_tree* replays; // XDM: x11_replay entries by time stamp, then address
};

struct x11_conn {
    const plug_ops* fn;
    x11_auth* auth;
    sshchan* ch;
    net_sock s;
    unsigned char header[12]; // the client's connection set-up header
    unsigned char* name;      // the authorisation name, padded to a multiple of 4
    unsigned char* data;      // the authorisation data, padded likewise
    int name_len, data_len;   // as the header gives them
    int got;                  // bytes of the set-up collected so far
    bool verified, throttled;
    uint32_t peer_ip; // host order
    int peer_port;    // -1 when the server gave no address
};

// The protocol name of the number: "", "MIT-MAGIC-COOKIE-1", "XDM-AUTHORIZATION-1".
const char* x11_protocol_name(int protocol);

// A connection record on a display socket already made, bound to the
// channel (ch->x11, ch->sock); its plug is the record itself.
x11_conn* x11_conn_new(net_sock s, sshchan* ch, x11_auth* auth, uint32_t peer_ip, int peer_port);
// The record's plug, for the socket that carries it.
plug x11_conn_plug(x11_conn* x);
// The plug callbacks of a display connection.
int x11_plug_closing(plug p, const char* error, int code, int calling_back);
int x11_plug_receive(plug p, int urgent, char* data, int length);
void x11_plug_sent(plug p, int backlog);

// The XDM time stamp's allowed distance from the device's clock, in
// seconds, and the replay tree's span.
constexpr uint32_t kXdmWindow = 1200;
// The device's clock in seconds since 1970 (UTC).
uint32_t x11_device_time();
