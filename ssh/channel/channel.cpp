// Channel records: the channel tree, ids, creation and freeing, flow control
// and the forwarded-channel helpers.
#include "ssh/channel/channel.h"

#include "ssh/base/counted_tree.h"
#include "ssh/base/memory.h"
#include "ssh/transport/sshconn.h"

#include <cstdlib>

namespace {

int chan_cmp(void* a, void* b) {
    uint32_t x = static_cast<sshchan*>(a)->local_id, y = static_cast<sshchan*>(b)->local_id;
    return x < y ? -1 : x > y ? 1 : 0;
}

int chan_find_cmp(void* key, void* elem) {
    uint32_t x = *static_cast<uint32_t*>(key), y = static_cast<sshchan*>(elem)->local_id;
    return x < y ? -1 : x > y ? 1 : 0;
}

counted_tree* tree(sshconn* c) {
    if (!c->channels) c->channels = ctree_new(chan_cmp);
    return c->channels;
}

} // namespace

void ssh_chan_close_local_end(sshchan* ch) {
    if (ch->kind == CHAN_X11 && ch->x11) {
        if (const chan_x11_end* end = chan_x11_end_of()) end->close(ch->x11);
        ch->x11 = nullptr;
        ch->sock = nullptr;
    }
    if ((ch->kind == CHAN_PORT || ch->kind == CHAN_PORT_OPENING) && ch->sock) {
        net_sock s = ch->sock;
        ch->sock = nullptr;
        if (const chan_port_end* end = chan_port_end_of()) end->close(s);
    }
}

uint32_t ssh_alloc_channel_id(sshconn* c) {
    counted_tree* t = tree(c);
    // The element at position i has id 256 + i exactly when no gap lies
    // before it: the first position where that fails is the lowest free id.
    int lo = 0, hi = ctree_count(t);
    while (lo < hi) {
        int mid = lo + (hi - lo) / 2;
        auto* ch = static_cast<sshchan*>(ctree_at(t, mid));
        if (ch->local_id == kFirstChannelId + static_cast<uint32_t>(mid))
            lo = mid + 1;
        else
            hi = mid;
    }
    return kFirstChannelId + static_cast<uint32_t>(lo);
}

sshchan* ssh_chan_new(sshconn* c, int kind) {
    auto* ch = static_cast<sshchan*>(checked_calloc(1, sizeof(sshchan)));
    ch->c = c;
    ch->kind = kind;
    ch->local_id = ssh_alloc_channel_id(c);
    ch->local_window = kChanWindow;
    ctree_add(tree(c), ch, -1);
    return ch;
}

sshchan* ssh_chan_new_port(sshconn* c, net_sock s) {
    sshchan* ch = ssh_chan_new(c, CHAN_PORT_OPENING);
    ch->half_open = true;
    ch->sock = s;
    return ch;
}

sshchan* ssh_chan_find(sshconn* c, uint32_t local_id) {
    if (!c->channels) return nullptr;
    return static_cast<sshchan*>(ctree_find(c->channels, &local_id, chan_find_cmp, nullptr));
}

int ssh_chan_count(sshconn* c) {
    return c->channels ? ctree_count(c->channels) : 0;
}

sshchan* ssh_chan_at(sshconn* c, int position) {
    return c->channels ? static_cast<sshchan*>(ctree_at(c->channels, position)) : nullptr;
}

void ssh_chan_free(sshchan* ch) {
    sshconn* c = ch->c;
    if (c->channels) ctree_delete(c->channels, ch);
    if (c->mainchan == ch) c->mainchan = nullptr;
    byte_queue_clear(&ch->out);
    std::free(ch->agent_msg);
    std::free(ch);
}

void ssh_channels_free(sshconn* c) {
    if (!c->channels) return;
    while (sshchan* ch = ssh_chan_at(c, 0)) {
        ssh_chan_close_local_end(ch);
        ssh_chan_free(ch);
    }
    ctree_free(c->channels);
    c->channels = nullptr;
}

void ssh_channels_teardown(sshconn* c) {
    for (int i = 0; sshchan* ch = ssh_chan_at(c, i); ++i)
        ssh_chan_close_local_end(ch);
}

void ssh_channels_throttle(sshconn* c, bool enable) {
    const chan_port_end* end = chan_port_end_of();
    if (!end) return;
    for (int i = 0; sshchan* ch = ssh_chan_at(c, i); ++i) {
        if (ch->kind != CHAN_PORT && ch->kind != CHAN_X11) continue;
        if (!ch->sock) continue;
        end->session_throttle(ch->sock, enable, ch->out.total != 0);
    }
}

namespace {

// The largest piece of `avail` bytes that may leave now.
uint32_t piece_size(const sshchan* ch, size_t avail) {
    uint32_t n = avail < ch->remote_window ? static_cast<uint32_t>(avail) : ch->remote_window;
    return n < ch->remote_maxpkt ? n : ch->remote_maxpkt;
}

// One CHANNEL_DATA with n bytes, its buffer sized once for the bytes and
// their sealing.
void send_piece(sshchan* ch, const unsigned char* bytes, uint32_t n) {
    sshconn* c = ch->c;
    constexpr int kDataFields = 4 + 4; // recipient, length
    sshpkt* p = pkt2_begin(SSH2_MSG_CHANNEL_DATA, kDataFields + static_cast<int>(n));
    pkt_add_u32(p, ch->remote_id);
    pkt_add_str_start(p);
    if (c->cfg.logomitdata) pkt_set_blank(p, PKT_BLANK_DATA);
    pkt_add_str_data(p, bytes, static_cast<int>(n));
    pkt_set_blank(p, PKT_BLANK_NONE);
    pkt2_send(c, p);
    ch->remote_window -= n;
}

} // namespace

int chan2_flush_out(sshchan* ch) {
    sshconn* c = ch->c;
    pkt2_batch_begin(c);
    while (ch->out.total > 0 && ch->remote_window > 0 && c->state != SSH_STATE_CLOSED) {
        byte_queue_chunk* first = ch->out.head;
        uint32_t n = piece_size(ch, first->used - first->offset);
        send_piece(ch, first->data + first->offset, n);
        byte_queue_consume(&ch->out, n);
    }
    if (ch->close_when_sent && ch->out.total == 0 && c->state != SSH_STATE_CLOSED) {
        ch->close_when_sent = false;
        sshpkt* p = pkt2_begin(SSH2_MSG_CHANNEL_CLOSE);
        pkt_add_u32(p, ch->remote_id);
        pkt2_send(c, p);
        ch->closing = 1;
    }
    pkt2_batch_end(c);
    return static_cast<int>(ch->out.total);
}

int chan2_write(sshchan* ch, const char* data, int len) {
    sshconn* c = ch->c;
    const auto* bytes = reinterpret_cast<const unsigned char*>(data);
    size_t total = len > 0 ? static_cast<size_t>(len) : 0, sent = 0;
    pkt2_batch_begin(c);
    if (ch->out.total == 0 && !ch->half_open) {
        // Onto an empty queue the pieces leave straight from the bytes, cut
        // where the queue's chunks would end, so they are the queue's pieces.
        while (sent < total && ch->remote_window > 0 && c->state != SSH_STATE_CLOSED) {
            size_t in_chunk = kByteQueueChunk - sent % kByteQueueChunk;
            size_t left = total - sent;
            uint32_t n = piece_size(ch, left < in_chunk ? left : in_chunk);
            send_piece(ch, bytes + sent, n);
            sent += n;
        }
    }
    if (sent < total) {
        // What stays is queued as the whole would have been, less what left.
        size_t start = sent - sent % kByteQueueChunk;
        byte_queue_add(&ch->out, bytes + start, total - start);
        byte_queue_consume(&ch->out, sent - start);
    }
    int left = ch->half_open ? static_cast<int>(ch->out.total) : chan2_flush_out(ch);
    pkt2_batch_end(c);
    return left;
}

void chan2_flush_and_unthrottle(sshchan* ch) {
    if (ch->closing) return;
    int left = chan2_flush_out(ch);
    const chan_port_end* end = chan_port_end_of();
    if (left == 0 && (ch->kind == CHAN_PORT || ch->kind == CHAN_X11) && ch->sock && end)
        end->drained(ch->sock, ch->c->throttled_all);
}

void chan2_set_window(sshchan* ch, uint32_t window) {
    if (ch->closing || ch->local_window >= window / 2) return;
    sshpkt* p = pkt2_begin(SSH2_MSG_CHANNEL_WINDOW_ADJUST);
    pkt_add_u32(p, ch->remote_id);
    pkt_add_u32(p, window - ch->local_window);
    pkt2_send(ch->c, p);
    ch->local_window = window;
}

int fwdchan_write(sshchan* ch, const char* data, int len) {
    sshconn* c = ch->c;
    if (c->state == SSH_STATE_CLOSED || len <= 0) return 0;
    if (c->version == 1) {
        pkt1_send(c, 23, PKT_INT, ch->remote_id, PKT_INT, static_cast<uint32_t>(len), PKT_DATABLANK,
                  PKT_DATA, data, len, PKT_END);
        return 0;
    }
    return chan2_write(ch, data, len);
}

void fwdchan_close(sshchan* ch) {
    sshconn* c = ch->c;
    if (c->state == SSH_STATE_CLOSED || ch->closing || ch->close_when_sent) return;
    if (ch->half_open) {
        ch->closing = 1; // the close goes once the open is confirmed
    } else if (c->version == 1) {
        pkt1_send(c, 24, PKT_INT, ch->remote_id, PKT_END);
        ch->closing = 1;
    } else {
        // What the local end wrote before it went still waits for window:
        // the close follows it.
        ch->close_when_sent = true;
        chan2_flush_out(ch);
    }
    if (ch->kind == CHAN_X11)
        ssh_logf("Forwarded X11 connection terminated");
    else if (ch->kind == CHAN_PORT || ch->kind == CHAN_PORT_OPENING)
        ssh_logf("Forwarded port closed");
    ch->sock = nullptr;
    ch->x11 = nullptr;
}

void ssh_open_forward(sshchan* ch, const char* host, int port) {
    sshconn* c = ch->c;
    ssh_logf("Opening forwarded connection to %s:%d", host, port);
    if (c->version == 1) {
        pkt1_send(c, 29, PKT_INT, ch->local_id, PKT_STR, host, PKT_INT, static_cast<uint32_t>(port),
                  PKT_END);
        return;
    }
    sshpkt* p = pkt2_begin(SSH2_MSG_CHANNEL_OPEN);
    pkt_add_str_start(p);
    pkt_add_str_cstr(p, "direct-tcpip");
    pkt_add_u32(p, ch->local_id);
    ch->local_window = kChanWindow;
    pkt_add_u32(p, kChanWindow);
    pkt_add_u32(p, kChanMaxPacket);
    pkt_add_str_start(p);
    pkt_add_str_cstr(p, host);
    pkt_add_u32(p, static_cast<uint32_t>(port));
    pkt_add_str_start(p);
    pkt_add_str_cstr(p, "0.0.0.0");
    pkt_add_u32(p, 0);
    pkt2_send(c, p);
}
