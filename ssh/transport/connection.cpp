// The connection's input feeder, flow control, and the ways it ends, with
// the network callbacks of the session socket.
#include "ssh/base/event_log.h"
#include "ssh/base/memory.h"
#include "ssh/base/text.h"
#include "ssh/frontend/frontend.h"
#include "ssh/transport/sshconn.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

void ssh_logf(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    char* line = text_vprintf(format, ap);
    va_end(ap);
    log_ssh_event(line);
    std::free(line);
}

void ssh_fatal(sshconn* c, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    char* text = text_vprintf(format, ap);
    va_end(ap);
    ssh_teardown(c, 1);
    log_ssh_event(text);
    frontend_fatal_report(c->frontend, text);
    std::free(text);
}

bool ssh_refuse_truncated(sshconn* c, const sshpkt* p) {
    if (!p->truncated) return false;
    ssh_fatal(c, kTruncatedPacketFatal, c->version, p->type);
    return true;
}

void ssh_request_rekey(sshconn* c, const char* reason) {
    if (c->kex_in_progress || c->version != 2 || c->state == SSH_STATE_CLOSED) return;
    if (c->transport) c->transport(c, reason, -1, nullptr);
}

namespace {

void run_reader(sshconn* c, const unsigned char** data, int* len) {
    while (*len > 0 && c->state != SSH_STATE_CLOSED && !c->frozen) {
        sshpkt* p = c->reader(c, data, len);
        if (!p) continue;
        c->protocol(c, nullptr, 0, p);
        pkt_free(p);
    }
}

} // namespace

void ssh_feed_input(sshconn* c, const unsigned char* data, int len) {
    while (!c->version_done && len > 0 && c->state != SSH_STATE_CLOSED) {
        unsigned char b = *data++;
        --len;
        if (!version_exchange(c, b)) c->version_done = true;
    }
    if (c->state == SSH_STATE_CLOSED || len <= 0) return;
    if (c->frozen) {
        byte_queue_add(&c->queued_incoming, data, static_cast<size_t>(len));
        return;
    }
    if (c->queued_incoming.total) drain_frozen_input(c);
    if (c->frozen) {
        byte_queue_add(&c->queued_incoming, data, static_cast<size_t>(len));
        return;
    }
    run_reader(c, &data, &len);
    // Whatever the reader left when a packet froze the connection waits.
    if (len > 0 && c->frozen && c->state != SSH_STATE_CLOSED)
        byte_queue_add(&c->queued_incoming, data, static_cast<size_t>(len));
}

void drain_frozen_input(sshconn* c) {
    unsigned char buf[4096];
    while (c->queued_incoming.total && !c->frozen && c->state != SSH_STATE_CLOSED) {
        int n = static_cast<int>(c->queued_incoming.total < sizeof buf ? c->queued_incoming.total
                                                                       : sizeof buf);
        byte_queue_fetch(&c->queued_incoming, buf, static_cast<size_t>(n));
        const unsigned char* p = buf;
        int left = n;
        run_reader(c, &p, &left);
        byte_queue_consume(&c->queued_incoming, static_cast<size_t>(n - left));
    }
}

void ssh_throttle_conn(sshconn* c, int adjust) {
    int old = c->conn_throttle_count;
    c->conn_throttle_count += adjust;
    if (c->conn_throttle_count < 0) c->conn_throttle_count = 0;
    bool frozen = c->conn_throttle_count != 0;
    if ((old != 0) == frozen) return;
    c->frozen = frozen;
    if (c->socket) (*c->socket)->set_frozen(c->socket, frozen ? 1 : 0);
}

void ssh_throttle_channels(sshconn* c, int enable, int bufsize) {
    if (c->throttled_all == (enable != 0)) return;
    c->throttled_all = enable != 0;
    c->overall_bufsize = bufsize;
    // Forwarded sockets (X11, port forwards) follow the session's mark.
    if (c->hooks && c->hooks->channels_throttle) c->hooks->channels_throttle(c, enable != 0);
}

void ssh_disconnect(sshconn* c, const char* logtext, const char* wiretext, int reason,
                    int clean_exit) {
    char* msg = logtext    ? text_printf("Disconnected: %s", logtext)
                : wiretext ? text_printf("Disconnected: %s", wiretext)
                           : text_dup("Disconnected");
    if (wiretext && c->state != SSH_STATE_CLOSED) {
        if (c->version == 1) {
            pkt1_send(c, 1, PKT_STR, wiretext, PKT_END);
        } else if (c->version == 2) {
            sshpkt* p = pkt2_begin(SSH2_MSG_DISCONNECT);
            pkt_add_u32(p, static_cast<uint32_t>(reason));
            pkt_add_str_start(p);
            pkt_add_str_cstr(p, wiretext);
            pkt_add_str_start(p);
            pkt_add_str_cstr(p, "en");
            pkt2_write(c, p);
        }
    }
    c->clean_exit = clean_exit != 0;
    c->close_expected = true;
    ssh_plug_ops.closing(reinterpret_cast<plug>(&c->plug_fn), msg, 0, 0);
    std::free(msg);
}

void ssh_teardown(sshconn* c, int) {
    c->state = SSH_STATE_CLOSED;
    timer_expire_context(c);
    if (c->keepalive) timer_expire_context(c->keepalive);
    pkt2_release_held(c);
    if (c->socket) {
        pkt2_flush_batch(c);
        (*c->socket)->close(c->socket);
        c->socket = nullptr;
    }
    if (c->hooks && c->hooks->channels_teardown) c->hooks->channels_teardown(c);
}

namespace {

sshconn* conn_of(plug p) {
    return reinterpret_cast<sshconn*>(p);
}

void cb_log(plug p, int kind, const char* address, int port, const char* error, int) {
    (void)p;
    if (kind == 1)
        ssh_logf("Failed to connect to %s: %s", address, error ? error : "");
    else
        ssh_logf("Connecting to %s port %d", address, port);
}

int cb_closing(plug p, const char* error, int, int) {
    sshconn* c = conn_of(p);
    ssh_teardown(c, 0);
    const char* msg = error               ? error
                      : c->close_expected ? "Server closed network connection"
                                          : "Server unexpectedly closed network connection";
    if (c->close_expected && c->clean_exit && c->exitcode < 0) c->exitcode = 0;
    log_ssh_event(msg);
    if (!(c->close_expected && c->clean_exit)) frontend_fatal_report(c->frontend, msg);
    return 0;
}

int cb_receive(plug p, int, char* data, int len) {
    sshconn* c = conn_of(p);
    ssh_feed_input(c, reinterpret_cast<const unsigned char*>(data), len);
    if (c->state == SSH_STATE_CLOSED) {
        ssh_teardown(c, 1);
        return 0;
    }
    return 1;
}

void cb_sent(plug p, int backlog) {
    if (backlog < 0x8000) ssh_throttle_channels(conn_of(p), 0, backlog);
}

} // namespace

const plug_ops ssh_plug_ops = {cb_log, cb_closing, cb_receive, cb_sent, nullptr};
