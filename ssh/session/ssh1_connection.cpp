// The resumable SSH-1 connection set-up after the login: X11 forwarding,
// port forwarding, the terminal, compression and the shell or command; then
// the data phase.
#include "ssh/channel/channel.h"
#include "ssh/compress/deflate.h"
#include "ssh/compress/inflate.h"
#include "ssh/frontend/frontend.h"
#include "ssh/portfwd/portfwd.h"
#include "ssh/session/session.h"
#include "ssh/transport/ssh1.h"
#include "ssh/x11/x11.h"

#include <cstdio>
#include <cstring>

namespace {

enum { CONN_X11_REPLY = 1, CONN_PTY_REPLY, CONN_COMPRESSION_REPLY, CONN_DATA };

constexpr int kCompressionLevel = 6;
constexpr int kDefaultSpeed = 38400;
constexpr unsigned char kModeIspeed = 192, kModeOspeed = 193, kModesEnd = 0;

void* ssh1_decompress_new() {
    return sshcomp_decompress_new(); // SSH-1's own bound
}

void* ssh1_compress_new() {
    return sshcomp_compress_new();
}

const compress_desc ssh1_zlib = {
    "zlib",
    ssh1_compress_new,
    sshcomp_compress_free,
    sshcomp_compress,
    ssh1_decompress_new,
    sshcomp_decompress_free,
    sshcomp_decompress,
    sshcomp_compress_disable,
    "zlib (RFC1950)",
};

const char* command_text(const sshcfg& cfg) {
    return cfg.remote_cmd_ptr ? cfg.remote_cmd_ptr : cfg.remote_cmd;
}

void data_phase(sshconn* c, ssh1_state* s) {
    s->cstep = CONN_DATA;
    c->state = SSH_STATE_SESSION;
    if (c->size_needed) {
        c->size_needed = false;
        if (!c->cfg.nopty)
            pkt1_send(c, SSH1_CMSG_WINDOW_SIZE, PKT_INT, static_cast<uint32_t>(c->term_height),
                      PKT_INT, static_cast<uint32_t>(c->term_width), PKT_INT, 0u, PKT_INT, 0u,
                      PKT_END);
    }
    if (c->eof_needed) {
        c->eof_needed = false;
        pkt1_send(c, SSH1_CMSG_EOF, PKT_END);
        ssh_logf("Sent EOF message");
    }
    c->send_ok = true;
}

void start_command(sshconn* c, ssh1_state* s) {
    const char* cmd = command_text(c->cfg);
    if (c->cfg.ssh_subsys && c->cfg.remote_cmd_ptr2) {
        // SSH-1 has no subsystems: the fallback command runs instead.
        cmd = c->cfg.remote_cmd_ptr2;
        c->fallback_tried = true;
    }
    if (*cmd)
        pkt1_send(c, SSH1_CMSG_EXEC_CMD, PKT_STR, cmd, PKT_END);
    else
        pkt1_send(c, SSH1_CMSG_EXEC_SHELL, PKT_END);
    ssh_logf("Started session");
    data_phase(c, s);
}

void start_compression(sshconn* c, ssh1_state* s) {
    if (!c->cfg.compression) {
        start_command(c, s);
        return;
    }
    pkt1_send(c, SSH1_CMSG_REQUEST_COMPRESSION, PKT_INT, static_cast<uint32_t>(kCompressionLevel),
              PKT_END);
    s->cstep = CONN_COMPRESSION_REPLY;
}

void write_sealed(sshconn* c, sshpkt* p) {
    int start, count;
    pkt1_seal(c, p, &start, &count);
    if (c->socket) {
        int backlog =
            (*c->socket)->write(c->socket, reinterpret_cast<const char*>(p->data + start), count);
        if (backlog > kSsh1BufferLimit) ssh_throttle_channels(c, 1, backlog);
    }
    pkt_free(p);
}

void start_pty(sshconn* c, ssh1_state* s) {
    if (c->cfg.nopty) {
        c->echoing = c->editing = true;
        start_compression(c, s);
        return;
    }
    s->ospeed = s->ispeed = kDefaultSpeed;
    std::sscanf(c->cfg.termspeed, "%d,%d", &s->ospeed, &s->ispeed);
    sshpkt* p = pkt1_build(c, SSH1_CMSG_REQUEST_PTY, PKT_STR, c->cfg.termtype, PKT_INT,
                           static_cast<uint32_t>(c->term_height), PKT_INT,
                           static_cast<uint32_t>(c->term_width), PKT_INT, 0u, PKT_INT, 0u, PKT_END);
    add_tty_modes(p, c->cfg.ttymodes, ssh1_add_tty_mode);
    pkt_add_byte(p, kModeIspeed);
    pkt_add_u32(p, static_cast<uint32_t>(s->ispeed));
    pkt_add_byte(p, kModeOspeed);
    pkt_add_u32(p, static_cast<uint32_t>(s->ospeed));
    pkt_add_byte(p, kModesEnd);
    write_sealed(c, p);
    c->state = SSH_STATE_TERM_REQ;
    s->cstep = CONN_PTY_REPLY;
}

void after_x11(sshconn* c, ssh1_state* s) {
    portfwd_setup(c, &c->cfg);
    c->portfwd_ready = true;
    if (c->state == SSH_STATE_CLOSED) return;
    c->handlers[SSH1_MSG_PORT_OPEN] = ssh1_msg_port_open;
    start_pty(c, s);
}

void begin(sshconn* c, ssh1_state* s) {
    for (int t : {SSH1_SMSG_STDOUT_DATA, SSH1_SMSG_STDERR_DATA})
        c->handlers[t] = ssh1_msg_output;
    c->handlers[SSH1_SMSG_EXIT_STATUS] = ssh1_msg_exit_status;
    c->handlers[SSH1_MSG_CHANNEL_OPEN_CONFIRMATION] = ssh1_msg_open_confirm;
    c->handlers[SSH1_MSG_CHANNEL_OPEN_FAILURE] = ssh1_msg_open_failure;
    c->handlers[SSH1_MSG_CHANNEL_DATA] = ssh1_msg_chan_data;
    c->handlers[SSH1_MSG_CHANNEL_CLOSE] = ssh1_msg_chan_close;
    c->handlers[SSH1_MSG_CHANNEL_CLOSE_CONFIRMATION] = ssh1_msg_chan_close;
    if (!c->cfg.x11_forward) {
        after_x11(c, s);
        return;
    }
    ssh_logf("Requesting X11 forwarding");
    char proto[20], data[64];
    if (c->x11auth) x11_auth_free(c->x11auth);
    c->x11auth = x11_auth_new(proto, data, c->cfg.x11_auth);
    pkt1_send(c, SSH1_CMSG_X11_REQUEST_FORWARDING, PKT_STR, proto, PKT_PASSWORD, PKT_STR, data,
              PKT_NOBLANK, PKT_INT, static_cast<uint32_t>(x11_screen_number(c->cfg.x11_display)),
              PKT_END);
    s->cstep = CONN_X11_REPLY;
}

void on_reply(sshconn* c, ssh1_state* s, sshpkt* p) {
    int t = p->type;
    bool known = t == SSH1_SMSG_SUCCESS || t == SSH1_SMSG_FAILURE;
    switch (s->cstep) {
    case CONN_X11_REPLY:
        if (!known) break;
        if (t == SSH1_SMSG_SUCCESS) {
            ssh_logf("X11 forwarding enabled");
            c->x11_enabled = true;
            c->handlers[SSH1_SMSG_X11_OPEN] = ssh1_msg_x11_open;
        } else {
            ssh_logf("X11 forwarding refused");
        }
        after_x11(c, s);
        return;
    case CONN_PTY_REPLY:
        if (!known) break;
        if (t == SSH1_SMSG_SUCCESS) {
            ssh_logf("Allocated pty (ospeed %dbps, ispeed %dbps)", s->ospeed, s->ispeed);
        } else {
            ssh_write_stderr("Server refused to allocate pty\r\n");
            c->echoing = c->editing = true;
        }
        start_compression(c, s);
        return;
    case CONN_COMPRESSION_REPLY:
        if (!known) break;
        if (t == SSH1_SMSG_SUCCESS) {
            ssh_logf("Started compression");
            c->cscomp = c->sccomp = &ssh1_zlib;
            c->cs_comp_ctx = ssh1_zlib.compress_new();
            ssh_logf("Initialised zlib (RFC1950) compression");
            c->sc_comp_ctx = ssh1_zlib.decompress_new();
            ssh_logf("Initialised zlib (RFC1950) decompression");
        } else {
            ssh_write_stderr("Server refused to compress\r\n");
        }
        start_command(c, s);
        return;
    case CONN_DATA:
        if (known) return;
        ssh_fatal(c, "Strange packet received: type %d", t);
        return;
    default:
        break;
    }
    ssh_fatal(c, "Protocol confusion");
}

} // namespace

void ssh1_connection(sshconn* c, const unsigned char* in, int inlen, sshpkt* p) {
    ssh1_state* s = ssh1_state_of(c);
    if (!s->connection_begun) {
        s->connection_begun = true;
        begin(c, s);
        return;
    }
    if (p) {
        on_reply(c, s, p);
        return;
    }
    if (s->cstep == CONN_DATA && in && inlen > 0) ssh1_send_stdin(c, in, inlen);
}

void ssh1_send_stdin(sshconn* c, const unsigned char* in, int inlen) {
    while (inlen > 0 && c->state != SSH_STATE_CLOSED) {
        int n = inlen < kSsh1StdinChunk ? inlen : kSsh1StdinChunk;
        pkt1_send(c, SSH1_CMSG_STDIN_DATA, PKT_INT, static_cast<uint32_t>(n), PKT_DATABLANK,
                  PKT_DATA, in, n, PKT_END);
        in += n;
        inlen -= n;
    }
}
