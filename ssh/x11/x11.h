// X11 forwarding: the fake authorisation handed to the server, the
// connection of each X11 channel to the local display, the check of the X
// client's set-up header against the fake authorisation and the relay.
#pragma once

#include <cstdint>

struct sshchan;
struct sshcfg;
struct x11_auth; // one per session
struct x11_conn; // one per X11 channel; ch->x11 holds it, ch->sock its display socket

enum { X11_NO_AUTH = 0, X11_MIT = 1, X11_XDM = 2 };

// Makes the fake authorisation; proto gets the protocol name (room for 20),
// data 32 lower-case hex digits (room for 64).
x11_auth* x11_auth_new(char* proto, char* data, int protocol);
// The authorisation with its replay tree.
void x11_auth_free(x11_auth* a);
// The screen number of a display text: the decimal after the "." that
// follows the ":", else 0.
int x11_screen_number(const char* display);
// Connects the channel to the display through the proxy layer; on success
// sets *out (and ch->x11, ch->sock), returns null; else the error text.
const char* x11_parse_display(x11_conn** out, const char* display, sshchan* ch, x11_auth* auth,
                              const char* peer_addr, int peer_port, const sshcfg* cfg);
// Data from the channel (the X client's); returns the display socket's backlog.
int x11_forward_client_data(x11_conn* x, const char* data, int len);
void x11_conn_close(x11_conn* x);
// The channel's window opened again / the SSH-1 connection throttle lifted.
void x11_unthrottle(x11_conn* x);
// Null when the set-up data passes the fake authorisation, else the reason.
const char* x11_check_auth(uint32_t peer_ip, int peer_port, x11_auth* a, const unsigned char* data,
                           int len);
// Installs X11's channel end and its channel-open reader in the channel layer.
void x11_install_channel_end();
