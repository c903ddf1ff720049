// Creating and ending a session, and the operations that need nothing more.
#include "ssh/transport/backend.h"

#include "ssh/base/memory.h"
#include "ssh/base/text.h"
#include "ssh/crypto/random_pool.h"
#include "ssh/proxy/proxy.h"
#include "ssh/transport/sshconn.h"
#include "ssh/transport/userauth.h"

#include <cstdlib>
#include <cstring>

void version_state_free(sshconn* c);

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
    c->max_data_size = parse_size_suffix(cfg->ssh_rekey_data);
    c->host = text_dup(host);
    c->port = port < 0 ? 22 : port;
    c->transport = ssh2_transport;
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
    pkt_free(c->rd.pkt);
    version_state_free(c);
    std::free(c->v_c);
    std::free(c->v_s);
    if (c->crcda) crcda_free_context(c->crcda);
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
    if (c->version == 2)
        ssh2_reconfig_rekey(c, cfg);
    else
        c->cfg = *cfg;
}

void sshb_special(void* handle, int code) {
    sshconn* c = conn(handle);
    if (code == 17) {
        if (c->version == 2 && !c->kex_in_progress) ssh_request_rekey(c, "at user request");
        return;
    }
    if (code != 6 && code != 15) return;
    if (c->state < SSH_STATE_INTERMED || c->state > SSH_STATE_SESSION) return;
    if (c->version == 2) {
        sshpkt* p = pkt2_begin(2);
        pkt_add_str_start(p);
        pkt2_send(c, p);
    } else if (c->version == 1 && !(c->bugs & BUG_CHOKES_ON_SSH1_IGNORE)) {
        pkt1_send(c, 32, PKT_STR, "", PKT_END);
    }
}

const backend_ops ssh_backend = {
    sshb_init,      nullptr,         sshb_reconfig,  nullptr,       nullptr, nullptr,
    sshb_special,   nullptr,         sshb_connected, nullptr,       nullptr, nullptr,
    sshb_set_ldisc, sshb_set_logctx, nullptr,        sshb_cfg_info, 22};
