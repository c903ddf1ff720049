// Creating and ending a session, and the operations that need nothing more.
#include "ssh/session/backend.h"
#include "ssh/session/session.h"

#include "ssh/base/memory.h"
#include "ssh/base/text.h"
#include "ssh/channel/channel.h"
#include "ssh/crypto/random_pool.h"
#include "ssh/portfwd/portfwd.h"
#include "ssh/proxy/proxy.h"
#include "ssh/transport/ssh1.h"
#include "ssh/transport/sshconn.h"
#include "ssh/transport/userauth.h"
#include "ssh/x11/x11.h"

#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

int live_sessions;

sshconn* conn(void* handle) {
    return static_cast<sshconn*>(handle);
}

} // namespace

int ssh_live_sessions() {
    return live_sessions;
}

const char* sshb_init(void* frontend, void** handle, const sshcfg* cfg, const char* host, int port,
                      char** realhost, int nodelay, int keepalive) {
    auto* c = static_cast<sshconn*>(checked_calloc(1, sizeof(sshconn)));
    *handle = c;
    c->plug_fn = &ssh_plug_ops;
    c->cfg = *cfg;
    c->frontend = frontend;
    c->exitcode = -1;
    c->term_width = cfg->width;
    c->term_height = cfg->height;
    c->max_data_size = parse_size_suffix(cfg->ssh_rekey_data);
    c->host = text_dup(host);
    c->port = port < 0 ? 22 : port;
    c->transport = ssh2_transport;
    session_install_hooks(c);
    ssh_logf("Looking up host \"%s\"%s", host,
             cfg->addressfamily == 1   ? " (IPv4)"
             : cfg->addressfamily == 2 ? " (IPv6)"
                                       : "");
    net_address* addr = proxy_name_lookup(host, realhost, cfg->addressfamily, cfg);
    if (addr->error) {
        const char* err = addr->error;
        address_free(addr);
        return err;
    }
    c->socket = proxy_new_connection(addr, host, c->port, nodelay, keepalive,
                                     reinterpret_cast<plug>(&c->plug_fn), &c->cfg);
    if (const char* err = (*c->socket)->error_text(c->socket)) {
        (*c->socket)->close(c->socket);
        c->socket = nullptr;
        return err;
    }
    random_pool_set_timer_scheduler(timer_schedule);
    random_pool_session_start(); // the first session seeds the pool
    ++live_sessions;
    c->live = true;
    return nullptr;
}

void sshb_free(void* handle) {
    sshconn* c = conn(handle);
    if (!c) return;
    pkt2_release_held(c); // the loop must not call back into a freed record
    if (c->cscipher) c->cscipher->free_context(c->cs_cipher_ctx);
    if (c->sccipher) c->sccipher->free_context(c->sc_cipher_ctx);
    if (c->csmac) c->csmac->free_context(c->cs_mac_ctx);
    if (c->scmac) c->scmac->free_context(c->sc_mac_ctx);
    if (c->cscomp) c->cscomp->compress_free(c->cs_comp_ctx);
    if (c->sccomp) c->sccomp->decompress_free(c->sc_comp_ctx);
    if (c->cipher1) c->cipher1->free_context(c->cipher1_ctx);
    kex_state_free(c);
    ssh2_userauth_free(c);
    for (int i = 0; i < c->queue_len; ++i)
        pkt_free(c->queue[i]);
    std::free(c->queue);
    if (c->deferred) {
        smemclr(c->deferred, static_cast<size_t>(c->deferred_size));
        std::free(c->deferred);
    }
    std::free(c->batched);
    pkt_free(c->rd.pkt);
    version_state_free(c);
    std::free(c->v_c);
    std::free(c->v_s);
    if (c->crcda) crcda_free_context(c->crcda);
    ssh1_state_free(c);
    portfwd_free(c);
    ssh_channels_free(c);
    x11_auth_free(c->x11auth);
    c->x11auth = nullptr;
    ssh2_session_start_free(c);
    if (c->socket) ssh_teardown(c, 1);
    timer_expire_context(c);
    if (c->keepalive) {
        timer_expire_context(c->keepalive);
        std::free(c->keepalive);
    }
    byte_queue_clear(&c->queued_incoming);
    std::free(c->host);
    bool live = c->live;
    smemclr(c, sizeof *c);
    std::free(c);
    if (live) {
        --live_sessions;
        random_pool_session_end();
    }
}

int sshb_connected(void* handle) {
    return conn(handle)->socket != nullptr;
}

int sshb_cfg_info(void* handle) {
    return conn(handle)->version;
}

void sshb_set_ldisc(void* handle, void* ldisc) {
    conn(handle)->ldisc = ldisc;
}

void sshb_set_logctx(void* handle, void* logctx) {
    conn(handle)->logctx = logctx;
}

void sshb_reconfig(void* handle, const sshcfg* cfg) {
    sshconn* c = conn(handle);
    if (c->keepalive && cfg->ping_interval != c->cfg.ping_interval) {
        c->keepalive->interval = cfg->ping_interval;
        keepalive_schedule(c->keepalive);
    }
    if (c->portfwd_ready && c->state != SSH_STATE_CLOSED) portfwd_setup(c, cfg);
    if (c->version == 2)
        ssh2_reconfig_rekey(c, cfg);
    else
        c->cfg = *cfg;
}

void ssh2_send_eof(sshconn* c) {
    if (!c->mainchan || c->mainchan->closing || c->mainchan->half_open) return;
    sshpkt* p = pkt2_begin(SSH2_MSG_CHANNEL_EOF);
    pkt_add_u32(p, c->mainchan->remote_id);
    pkt2_send(c, p);
    c->send_ok = false;
    ssh_logf("Sent EOF message");
}

namespace {

const char* const kSignalNames[] = {"ABRT", "ALRM", "FPE",  "HUP",  "ILL",  "INT", "KILL",
                                    "PIPE", "QUIT", "SEGV", "TERM", "USR1", "USR2"};

// A want-reply-false request on the main channel, with its fields added by
// the caller.
sshpkt* main_request(sshconn* c, const char* type) {
    sshpkt* p = pkt2_begin(SSH2_MSG_CHANNEL_REQUEST);
    pkt_add_u32(p, c->mainchan->remote_id);
    pkt_add_str_start(p);
    pkt_add_str_cstr(p, type);
    pkt_add_bool(p, 0);
    return p;
}

bool main_open(const sshconn* c) {
    return c->version == 2 && c->state != SSH_STATE_CLOSED && c->mainchan &&
           !c->mainchan->half_open && !c->mainchan->closing;
}

} // namespace

void sshb_special(void* handle, int code) {
    sshconn* c = conn(handle);
    if (code == 17) {
        if (c->version == 2 && !c->kex_in_progress) ssh_request_rekey(c, "at user request");
        return;
    }
    if (code == 6 || code == 15) {
        if (c->state < SSH_STATE_INTERMED || c->state > SSH_STATE_SESSION) return;
        if (c->version == 2) {
            sshpkt* p = pkt2_begin(SSH2_MSG_IGNORE);
            pkt_add_str_start(p);
            pkt2_send(c, p);
        } else if (c->version == 1 && !(c->bugs & BUG_CHOKES_ON_SSH1_IGNORE)) {
            pkt1_send(c, 32, PKT_STR, "", PKT_END);
        }
        return;
    }
    if (code == 12) {
        if (c->state == SSH_STATE_CLOSED) return;
        if (c->state != SSH_STATE_SESSION) {
            c->eof_needed = true;
            return;
        }
        if (c->version == 1) {
            pkt1_send(c, 19, PKT_END);
            ssh_logf("Sent EOF message");
        } else {
            ssh2_send_eof(c);
        }
        return;
    }
    if (code == 1) {
        if (c->version == 1 && c->state != SSH_STATE_CLOSED) {
            ssh_logf("Unable to send BREAK signal in SSH-1");
        } else if (main_open(c)) {
            sshpkt* p = main_request(c, "break");
            pkt_add_u32(p, 0);
            pkt2_send(c, p);
        }
        return;
    }
    if (code >= 18 && code <= 30 && main_open(c)) {
        const char* name = kSignalNames[code - 18];
        sshpkt* p = main_request(c, "signal");
        pkt_add_str_start(p);
        pkt_add_str_cstr(p, name);
        pkt2_send(c, p);
        ssh_logf("Sent signal SIG%s", name);
    }
}

int sshb_send(void* handle, const char* data, int len) {
    sshconn* c = conn(handle);
    if (!c->socket || !c->protocol) return 0;
    // What the caller sends until the loop next waits leaves in one write.
    pkt2_hold_until_wait(c);
    if (c->version == 2) {
        if (c->mainchan && !c->mainchan->closing && len > 0) {
            if (c->state == SSH_STATE_SESSION)
                chan2_write(c->mainchan, data, len);
            else // sent once the session runs
                byte_queue_add(&c->mainchan->out, data, static_cast<size_t>(len));
        }
        if (c->state == SSH_STATE_SESSION)
            for (int i = 0; sshchan* ch = ssh_chan_at(c, i); ++i)
                chan2_flush_and_unthrottle(ch);
    } else {
        c->protocol(c, reinterpret_cast<const unsigned char*>(data), len, nullptr);
    }
    return sshb_sendbuffer(handle);
}

int sshb_sendbuffer(void* handle) {
    sshconn* c = conn(handle);
    if (!c->socket) return 0;
    int size = c->throttled_all ? c->overall_bufsize : 0;
    if (c->version == 2 && c->mainchan && !c->mainchan->closing)
        size += static_cast<int>(c->mainchan->out.total);
    return size;
}

void sshb_size(void* handle, int width, int height) {
    sshconn* c = conn(handle);
    c->term_width = width;
    c->term_height = height;
    if (c->state == SSH_STATE_TERM_REQ) {
        c->size_needed = true;
        return;
    }
    if (c->state != SSH_STATE_SESSION || c->cfg.nopty) return;
    if (c->version == 1) {
        pkt1_send(c, 11, PKT_INT, static_cast<uint32_t>(height), PKT_INT,
                  static_cast<uint32_t>(width), PKT_INT, 0u, PKT_INT, 0u, PKT_END);
    } else if (main_open(c)) {
        sshpkt* p = main_request(c, "window-change");
        pkt_add_u32(p, static_cast<uint32_t>(width));
        pkt_add_u32(p, static_cast<uint32_t>(height));
        pkt_add_u32(p, 0);
        pkt_add_u32(p, 0);
        pkt2_send(c, p);
    }
}

namespace {

special_cmd specials_list[32];

} // namespace

const void* sshb_specials(void* handle) {
    sshconn* c = conn(handle);
    int n = 0;
    auto add = [&](const char* text, int code) { specials_list[n++] = {text, code}; };
    if (c->version == 1) {
        if (c->bugs & BUG_CHOKES_ON_SSH1_IGNORE) return nullptr;
        add("IGNORE message", 6);
    } else if (c->version == 2) {
        add("IGNORE message", 6);
        add("Repeat key exchange", 17);
        if (c->mainchan) {
            add(nullptr, 31);
            add("Break", 1);
            add("SIGINT (Interrupt)", 23);
            add("SIGTERM (Terminate)", 28);
            add("SIGKILL (Kill)", 24);
            add("SIGQUIT (Quit)", 26);
            add("SIGHUP (Hangup)", 21);
            add("More signals", 32);
            add("SIGABRT", 18);
            add("SIGALRM", 19);
            add("SIGFPE", 20);
            add("SIGILL", 22);
            add("SIGPIPE", 25);
            add("SIGSEGV", 27);
            add("SIGUSR1", 29);
            add("SIGUSR2", 30);
            add(nullptr, 33);
        }
    } else {
        return nullptr;
    }
    add(nullptr, 33);
    return specials_list;
}

int sshb_exitcode(void* handle) {
    sshconn* c = conn(handle);
    if (c->socket) return -1;
    return c->exitcode < 0 ? INT_MAX : c->exitcode;
}

int sshb_sendok(void* handle) {
    return conn(handle)->send_ok;
}

int sshb_ldisc_option(void* handle, int option) {
    sshconn* c = conn(handle);
    if (option == 0) return c->editing;
    if (option == 1) return c->echoing;
    return 0;
}

void sshb_unthrottle(void* handle, int backlog) {
    sshconn* c = conn(handle);
    if (c->version == 2 && c->mainchan && backlog >= 0 &&
        static_cast<uint32_t>(backlog) < kChanWindow)
        chan2_set_window(c->mainchan, kChanWindow - static_cast<uint32_t>(backlog));
    else if (c->version == 1)
        ssh1_unthrottle(c, backlog);
}

const backend_ops ssh_backend = {sshb_init,
                                 sshb_free,
                                 sshb_reconfig,
                                 sshb_send,
                                 sshb_sendbuffer,
                                 sshb_size,
                                 sshb_special,
                                 sshb_specials,
                                 sshb_connected,
                                 sshb_exitcode,
                                 sshb_sendok,
                                 sshb_ldisc_option,
                                 sshb_set_ldisc,
                                 sshb_set_logctx,
                                 sshb_unthrottle,
                                 sshb_cfg_info,
                                 22};
