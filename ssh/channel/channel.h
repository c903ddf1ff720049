// The SSH-2 connection layer: channels in the connection's channel tree,
// their flow control, the channel and global message handlers and the
// forwarded-channel helpers.
#pragma once

#include "ssh/base/byte_queue.h"
#include "ssh/net/net.h"

#include <cstdint>

struct sshconn;
struct sshpkt;

enum { CHAN_MAIN = 0, CHAN_X11 = 1, CHAN_AGENT = 2, CHAN_PORT = 3, CHAN_PORT_OPENING = 4 };

// Every channel is opened with this local window and maximum packet; the
// window is refilled to it.
constexpr uint32_t kChanWindow = 0x4000;
constexpr uint32_t kChanMaxPacket = 0x4000;
// The lowest local channel id.
constexpr uint32_t kFirstChannelId = 256;

struct sshchan {
    sshconn* c;
    uint32_t remote_id, local_id;
    int kind;
    bool half_open; // open sent, not confirmed
    // SSH-2: 0, or 1 once CLOSE was sent. SSH-1: bits 1 CLOSE sent,
    // 2 CLOSE_CONFIRMATION sent, 4 CLOSE received, 8 CLOSE_CONFIRMATION received.
    int closing;
    // SSH-2: the local end has gone; CLOSE follows once `out` has been sent.
    bool close_when_sent;
    byte_queue out; // data waiting for window
    uint32_t remote_window, remote_maxpkt;
    uint32_t local_window;
    // The local end: the forwarded socket of a port channel, the X11
    // connection of an X11 channel.
    net_sock sock;
    void* x11;
    // Agent message assembly.
    unsigned char agent_lenbuf[4];
    uint32_t agent_got, agent_total;
    unsigned char* agent_msg;
    bool throttling_conn; // SSH-1: this channel holds the connection throttled
};

uint32_t ssh_alloc_channel_id(sshconn* c);
// A new channel of the kind with a fresh local id, in the channel tree
// (created on first need).
sshchan* ssh_chan_new(sshconn* c, int kind);
// A new half-open kind-4 channel for a forwarded socket, with a fresh local
// id, in the channel tree.
sshchan* ssh_chan_new_port(sshconn* c, net_sock s);
// The channel of the local id, or none.
sshchan* ssh_chan_find(sshconn* c, uint32_t local_id);
// Removes the channel from the tree and frees it with its queue.
void ssh_chan_free(sshchan* ch);
int ssh_chan_count(sshconn* c);
sshchan* ssh_chan_at(sshconn* c, int position);
// Closes the channel's local end: its X11 connection or forwarded socket.
void ssh_chan_close_local_end(sshchan* ch);
// Every channel and the tree; port channels' local ends are closed.
void ssh_channels_free(sshconn* c);
// The local ends of every channel are closed (the connection has ended).
void ssh_channels_teardown(sshconn* c);

// Queues the bytes and flushes; returns the bytes still queued (SSH-1: 0).
int fwdchan_write(sshchan* ch, const char* data, int len);
void fwdchan_close(sshchan* ch);
void ssh_open_forward(sshchan* ch, const char* host, int port);

// Flow control.
int chan2_flush_out(sshchan* ch);
// Appends the bytes to the output queue and flushes it (not while the open is
// unconfirmed); returns the bytes still queued.
int chan2_write(sshchan* ch, const char* data, int len);
void chan2_flush_and_unthrottle(sshchan* ch);
void chan2_set_window(sshchan* ch, uint32_t window);
// The session-wide throttle: every forwarded socket frozen, or thawed unless
// its forward's own throttle holds it.
void ssh_channels_throttle(sshconn* c, bool enable);

// Message handlers.
void ssh2_channel_handlers_install(sshconn* c);
void ssh2_msg_window_adjust(sshconn* c, sshpkt* p);
void ssh2_msg_chan_data(sshconn* c, sshpkt* p);
void ssh2_msg_chan_eof(sshconn* c, sshpkt* p);
void ssh2_msg_chan_close(sshconn* c, sshpkt* p);
void ssh2_msg_open_confirm(sshconn* c, sshpkt* p);
void ssh2_msg_open_failure(sshconn* c, sshpkt* p);
void ssh2_msg_chan_request(sshconn* c, sshpkt* p);
void ssh2_msg_global_request(sshconn* c, sshpkt* p);
void ssh2_msg_chan_open(sshconn* c, sshpkt* p);

// The local ends of forwarded channels belong to the floors above: x11/ and
// portfwd/ install what this layer calls on their channels, and the reader of
// the channel type the server opens for them.
struct chan_x11_end {
    void (*close)(void* x11);
    // Data from the channel; returns the local end's backlog.
    int (*client_data)(void* x11, const char* data, int len);
};
struct chan_port_end {
    void (*close)(net_sock s);
    // The session-wide throttle on the socket; channel_holds when the
    // channel still queues data.
    void (*session_throttle)(net_sock s, bool on, bool channel_holds);
    // The channel's queue is empty again.
    void (*drained)(net_sock s, bool session_throttled);
    // The channel opened, or its window opened again.
    void (*unthrottle)(net_sock s);
};
// Reads the type's own fields of CHANNEL_OPEN from p and connects the local
// end: null with *ch (and *sock) set, else the refusal text; a packet too
// short for those fields ends the session (null, the connection closed).
using chan_open_fn = const char* (*)(sshconn* c, sshpkt* p, uint32_t maxpkt, sshchan** ch,
                                     net_sock* sock);
void chan_install_x11_end(const chan_x11_end* end, chan_open_fn open);
void chan_install_port_end(const chan_port_end* end, chan_open_fn open);
// What is installed; the ends are null until then.
const chan_x11_end* chan_x11_end_of();
const chan_port_end* chan_port_end_of();
chan_open_fn chan_x11_open();
chan_open_fn chan_port_open();

// Terminal modes: one mode with its value text onto the "pty-req" modes.
void ssh2_add_tty_mode(sshpkt* p, const char* mode, const char* value);
// SSH-1: the opcode byte and a one-byte value onto REQUEST_PTY.
void ssh1_add_tty_mode(sshpkt* p, const char* mode, const char* value);
// Every non-automatic entry of the "TerminalModes" list (name, tab, "V" and
// the value, each entry ended by a NUL) through add.
void add_tty_modes(sshpkt* p, const char* ttymodes,
                   void (*add)(sshpkt* p, const char* mode, const char* value));
