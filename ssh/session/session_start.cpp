// The session start after the user authentication: the main channel (a
// session or a direct connection), X11 forwarding, port forwarding, the
// terminal, the environment and the shell, command or subsystem; then the
// data phase.
#include "ssh/base/byte_order.h"
#include "ssh/base/memory.h"
#include "ssh/channel/channel.h"
#include "ssh/frontend/frontend.h"
#include "ssh/portfwd/portfwd.h"
#include "ssh/session/session.h"
#include "ssh/transport/userauth.h"
#include "ssh/x11/x11.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

enum {
    START_OPENING = 1, // the main channel's open is on its way
    START_X11,         // "x11-req" awaits its reply
    START_PTY,         // "pty-req" awaits its reply
    START_ENV,         // the "env" requests await theirs
    START_COMMAND,     // the shell, command or subsystem awaits its reply
    START_DONE         // data phase
};

struct session_start_state {
    int step;
    int env_sent, env_replies, env_ok;
    int ospeed, ispeed;
};

namespace {

bool direct_mode(const sshconn* c) {
    return c->cfg.ssh_nc_host[0] != 0;
}

sshpkt* main_request(sshconn* c, const char* type, bool want_reply) {
    sshpkt* p = pkt2_begin(SSH2_MSG_CHANNEL_REQUEST);
    pkt_add_u32(p, c->mainchan->remote_id);
    pkt_add_str_start(p);
    pkt_add_str_cstr(p, type);
    pkt_add_bool(p, want_reply);
    return p;
}

void data_phase(sshconn* c, session_start_state* s) {
    s->step = START_DONE;
    c->state = SSH_STATE_SESSION;
    if (c->size_needed) {
        c->size_needed = false;
        if (c->mainchan && !c->cfg.nopty) {
            sshpkt* p = main_request(c, "window-change", false);
            pkt_add_u32(p, static_cast<uint32_t>(c->term_width));
            pkt_add_u32(p, static_cast<uint32_t>(c->term_height));
            pkt_add_u32(p, 0);
            pkt_add_u32(p, 0);
            pkt2_send(c, p);
        }
    }
    if (c->eof_needed) {
        c->eof_needed = false;
        ssh2_send_eof(c);
    }
    if (c->mainchan && c->state == SSH_STATE_SESSION) {
        c->send_ok = true;
        // Input given before the session was ready leaves now.
        chan2_flush_and_unthrottle(c->mainchan);
    }
}

void send_command(sshconn* c, session_start_state* s, bool subsystem, const char* command) {
    s->step = START_COMMAND;
    sshpkt* p;
    if (subsystem) {
        p = main_request(c, "subsystem", true);
        pkt_add_str_start(p);
        pkt_add_str_cstr(p, command);
    } else if (*command) {
        p = main_request(c, "exec", true);
        pkt_add_str_start(p);
        pkt_add_str_cstr(p, command);
    } else {
        p = main_request(c, "shell", true);
    }
    pkt2_send(c, p);
}

// One opcode and its 32-bit value onto the open modes string.
void add_mode_u32(sshpkt* p, unsigned char op, uint32_t value) {
    unsigned char b[5];
    b[0] = op;
    put_u32_be(b + 1, value);
    pkt_add_str_data(p, b, 5);
}

const char* command_text(const sshcfg& cfg) {
    return cfg.remote_cmd_ptr ? cfg.remote_cmd_ptr : cfg.remote_cmd;
}

// Step 10, or straight to the data phase.
void start_command(sshconn* c, session_start_state* s) {
    if (!c->mainchan || direct_mode(c)) {
        data_phase(c, s);
        return;
    }
    send_command(c, s, c->cfg.ssh_subsys != 0, command_text(c->cfg));
}

// Step 9.
void start_env(sshconn* c, session_start_state* s) {
    if (direct_mode(c) || !c->cfg.environmt[0]) {
        start_command(c, s);
        return;
    }
    s->env_sent = s->env_replies = s->env_ok = 0;
    for (const char* e = c->cfg.environmt; *e; e += std::strlen(e) + 1) {
        const char* tab = std::strchr(e, '\t');
        sshpkt* p = main_request(c, "env", true);
        pkt_add_str_start(p);
        pkt_add_str_data(p, e, tab ? static_cast<int>(tab - e) : static_cast<int>(std::strlen(e)));
        pkt_add_str_start(p);
        pkt_add_str_cstr(p, tab ? tab + 1 : "");
        pkt2_send(c, p);
        ++s->env_sent;
    }
    ssh_logf("Sent %d environment variables", s->env_sent);
    s->step = START_ENV;
}

// Step 8.
void start_pty(sshconn* c, session_start_state* s) {
    if (direct_mode(c)) {
        start_env(c, s);
        return;
    }
    if (c->cfg.nopty) {
        c->echoing = c->editing = true;
        start_env(c, s);
        return;
    }
    int ospeed = 38400, ispeed = 38400;
    std::sscanf(c->cfg.termspeed, "%d,%d", &ospeed, &ispeed);
    sshpkt* p = main_request(c, "pty-req", true);
    pkt_add_str_start(p);
    pkt_add_str_cstr(p, c->cfg.termtype);
    pkt_add_u32(p, static_cast<uint32_t>(c->term_width));
    pkt_add_u32(p, static_cast<uint32_t>(c->term_height));
    pkt_add_u32(p, 0);
    pkt_add_u32(p, 0);
    pkt_add_str_start(p);
    add_tty_modes(p, c->cfg.ttymodes, ssh2_add_tty_mode);
    add_mode_u32(p, 128, static_cast<uint32_t>(ispeed));
    add_mode_u32(p, 129, static_cast<uint32_t>(ospeed));
    unsigned char end = 0;
    pkt_add_str_data(p, &end, 1);
    pkt2_send(c, p);
    c->state = SSH_STATE_TERM_REQ;
    s->step = START_PTY;
    s->ospeed = ospeed;
    s->ispeed = ispeed;
}

// Steps 6 and 7, then on.
void after_x11(sshconn* c, session_start_state* s) {
    portfwd_setup(c, &c->cfg);
    c->portfwd_ready = true;
    if (c->state == SSH_STATE_CLOSED) return;
    if (!c->mainchan) {
        c->echoing = c->editing = true;
        start_command(c, s);
        return;
    }
    start_pty(c, s);
}

// Step 5, on a session's main channel when X11 forwarding is asked for.
void after_main_channel(sshconn* c, session_start_state* s) {
    if (!c->mainchan || direct_mode(c) || !c->cfg.x11_forward) {
        after_x11(c, s);
        return;
    }
    ssh_logf("Requesting X11 forwarding");
    char proto[20], data[64];
    x11_auth_free(c->x11auth);
    c->x11auth = x11_auth_new(proto, data, c->cfg.x11_auth);
    sshpkt* p = main_request(c, "x11-req", true);
    pkt_add_bool(p, 0); // more than one connection
    pkt_add_str_start(p);
    pkt_add_str_cstr(p, proto);
    pkt_add_str_start(p);
    if (c->cfg.logomitpass) pkt_set_blank(p, PKT_BLANK_PASSWORD);
    pkt_add_str_cstr(p, data);
    pkt_set_blank(p, PKT_BLANK_NONE);
    pkt_add_u32(p, static_cast<uint32_t>(x11_screen_number(c->cfg.x11_display)));
    pkt2_send(c, p);
    smemclr(data, sizeof data);
    s->step = START_X11;
}

void begin(sshconn* c) {
    auto* s = static_cast<session_start_state*>(checked_calloc(1, sizeof(session_start_state)));
    c->start = s;
    ssh2_channel_handlers_install(c);
    if (c->cfg.ssh_no_shell) {
        after_x11(c, s);
        return;
    }
    c->mainchan = ssh_chan_new(c, CHAN_MAIN);
    c->mainchan->half_open = true;
    sshpkt* p = pkt2_begin(SSH2_MSG_CHANNEL_OPEN);
    pkt_add_str_start(p);
    if (direct_mode(c)) {
        ssh_logf("Opening direct-tcpip channel to %s:%d in place of session", c->cfg.ssh_nc_host,
                 c->cfg.ssh_nc_port);
        pkt_add_str_cstr(p, "direct-tcpip");
    } else {
        pkt_add_str_cstr(p, "session");
    }
    pkt_add_u32(p, c->mainchan->local_id);
    pkt_add_u32(p, kChanWindow);
    pkt_add_u32(p, kChanMaxPacket);
    if (direct_mode(c)) {
        pkt_add_str_start(p);
        pkt_add_str_cstr(p, c->cfg.ssh_nc_host);
        pkt_add_u32(p, static_cast<uint32_t>(c->cfg.ssh_nc_port));
        pkt_add_str_start(p);
        pkt_add_str_cstr(p, "0.0.0.0");
        pkt_add_u32(p, 0);
    }
    pkt2_send(c, p);
    s->step = START_OPENING;
}

void on_reply(sshconn* c, session_start_state* s, sshpkt* p) {
    int t = p->type;
    switch (s->step) {
    case START_X11:
        if (t == SSH2_MSG_CHANNEL_SUCCESS) {
            ssh_logf("X11 forwarding enabled");
            c->x11_enabled = true;
        } else if (t == SSH2_MSG_CHANNEL_FAILURE) {
            ssh_logf("X11 forwarding refused");
        } else {
            ssh_fatal(c, "Unexpected response to X11 forwarding request: packet type %d", t);
            return;
        }
        after_x11(c, s);
        return;
    case START_PTY:
        if (t == SSH2_MSG_CHANNEL_SUCCESS) {
            ssh_logf("Allocated pty (ospeed %dbps, ispeed %dbps)", s->ospeed, s->ispeed);
        } else if (t == SSH2_MSG_CHANNEL_FAILURE) {
            ssh_write_stderr("Server refused to allocate pty\r\n");
            c->echoing = c->editing = true;
        } else {
            ssh_fatal(c, "Unexpected response to pty request: packet type %d", t);
            return;
        }
        start_env(c, s);
        return;
    case START_ENV:
        if (t != 99 && t != 100) {
            ssh_fatal(c, "Unexpected response to environment request: packet type %d", t);
            return;
        }
        ++s->env_replies;
        if (t == SSH2_MSG_CHANNEL_SUCCESS) ++s->env_ok;
        if (s->env_replies < s->env_sent) return;
        if (s->env_ok == s->env_sent) {
            ssh_logf("All environment variables successfully set");
        } else if (s->env_ok == 0) {
            ssh_logf("All environment variables refused");
            ssh_write_stderr("Server refused to set environment variables\r\n");
        } else {
            ssh_logf("%d environment variables refused", s->env_sent - s->env_ok);
            ssh_write_stderr("Server refused to set all environment variables\r\n");
        }
        start_command(c, s);
        return;
    case START_COMMAND:
        if (t == SSH2_MSG_CHANNEL_SUCCESS) {
            ssh_logf("Started a shell/command");
            data_phase(c, s);
        } else if (t == SSH2_MSG_CHANNEL_FAILURE) {
            if (!c->fallback_tried && c->cfg.remote_cmd_ptr2) {
                ssh_logf("Primary command failed; attempting fallback");
                c->fallback_tried = true;
                send_command(c, s, c->cfg.ssh_subsys2 != 0, c->cfg.remote_cmd_ptr2);
            } else {
                ssh_fatal(c, "Server refused to start a shell/command");
            }
        } else {
            ssh_fatal(c, "Unexpected response to shell/command request: packet type %d", t);
        }
        return;
    default:
        ssh_fatal(c, "Strange packet received: type %d", t);
        return;
    }
}

} // namespace

void ssh2_connection_start(sshconn* c, sshpkt* p) {
    if (!c->start) {
        begin(c);
        return;
    }
    if (p) on_reply(c, c->start, p);
}

void ssh2_main_channel_opened(sshconn* c, sshpkt*) {
    ssh_logf(direct_mode(c) ? "Opened direct-tcpip channel" : "Opened channel for session");
    after_main_channel(c, c->start);
}

void ssh2_main_channel_refused(sshconn* c) {
    ssh_fatal(c, direct_mode(c) ? "Server refused to open a direct-tcpip channel"
                                : "Server refused to open a session");
}

void ssh2_session_start_free(sshconn* c) {
    std::free(c->start);
    c->start = nullptr;
}
