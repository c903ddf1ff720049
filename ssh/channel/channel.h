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
// A new half-open kind-4 channel for a forwarded socket, with a fresh local
// id, in the channel tree.
sshchan* ssh_chan_new_port(sshconn* c, net_sock s);
// Queues the bytes and flushes; returns the bytes still queued (SSH-1: 0).
int fwdchan_write(sshchan* ch, const char* data, int len);
void fwdchan_close(sshchan* ch);
void ssh_open_forward(sshchan* ch, const char* host, int port);
