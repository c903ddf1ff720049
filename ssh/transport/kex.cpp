// The SSH-2 transport above the packet layer: one resumable procedure that
// runs each key exchange from KEXINIT to both NEWKEYS, then waits for the
// next trigger and passes every other packet on.
#include "ce/ce.h"
#include "ssh/base/memory.h"
#include "ssh/crypto/ciphers.h"
#include "ssh/frontend/frontend.h"
#include "ssh/transport/kex_dh.h"
#include "ssh/transport/kex_state.h"
#include "ssh/transport/sshconn.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

void free_secret(bignum* b) {
    if (*b) bn_free(*b);
    *b = nullptr;
}

void drop_hash(kex_state* k) {
    if (!k->hash) return;
    unsigned char scratch[64];
    k->hashalg->final(k->hash, scratch);
    smemclr(scratch, sizeof scratch);
    k->hash = nullptr;
}

void start_exchange(sshconn* c) {
    kex_state* k = c->kex;
    kex_build_offer(&c->cfg, &k->offer);
    c->kex_in_progress = true;
    c->queueing = true;
    sshpkt* p = kex_build_kexinit(&k->offer);
    std::free(k->own_kexinit);
    k->own_kexinit_len = p->length - 5;
    k->own_kexinit = static_cast<unsigned char*>(checked_calloc(k->own_kexinit_len, 1));
    std::memcpy(k->own_kexinit, p->data + 5, static_cast<size_t>(k->own_kexinit_len));
    k->phase = KEX_AWAIT_KEXINIT;
    pkt2_write(c, p);
}

// A question of the front end, with the socket frozen while it is open.
template <typename F> int ask_frozen(sshconn* c, F question) {
    ssh_throttle_conn(c, 1);
    int answer = question();
    ssh_throttle_conn(c, -1);
    return answer;
}

void send_e(sshconn* c) {
    kex_state* k = c->kex;
    ssh_logf("Doing Diffie-Hellman key exchange with hash %s", k->chosen.kex->hash->text_name);
    // x gets exactly 2 * nbits bits: its top bit is bit 2 * nbits - 1.
    k->e = dh_make_e(k->dh, 2 * k->nbits - 1);
    sshpkt* p = pkt2_begin(k->init_type);
    pkt_add_mpint(p, k->e);
    k->phase = KEX_AWAIT_REPLY;
    pkt2_write(c, p);
}

void begin_dh(sshconn* c) {
    kex_state* k = c->kex;
    const kex_desc* kex = k->chosen.kex;
    k->nbits = std::max(k->chosen.cscipher->keylen, k->chosen.sccipher->keylen);
    k->nbits = std::min(k->nbits, 8 * kex->hash->hlen);
    if (kex->group_exchange) {
        ssh_logf("Doing Diffie-Hellman group exchange");
        k->pbits = 512 << ((k->nbits - 1) / 64);
        k->old_gex_request = c->cfg.sshbug_dhgex2 == TRI_YES;
        k->init_type = SSH2_MSG_KEX_DH_GEX_INIT;
        k->reply_type = SSH2_MSG_KEX_DH_GEX_REPLY;
        sshpkt* p = pkt2_begin(k->old_gex_request ? SSH2_MSG_KEX_DH_GEX_REQUEST_OLD
                                                  : SSH2_MSG_KEX_DH_GEX_REQUEST);
        if (k->old_gex_request) {
            pkt_add_u32(p, static_cast<uint32_t>(k->pbits));
        } else {
            pkt_add_u32(p, kGexMinBits);
            pkt_add_u32(p, static_cast<uint32_t>(k->pbits));
            pkt_add_u32(p, kGexMaxBits);
        }
        k->phase = KEX_AWAIT_GROUP;
        pkt2_write(c, p);
        return;
    }
    size_t hexlen = std::strlen(kex->p_hex);
    auto* bytes = static_cast<unsigned char*>(checked_calloc(hexlen / 2, 1));
    for (size_t i = 0; i < hexlen / 2; ++i) {
        auto nib = [](char ch) { return ch <= '9' ? ch - '0' : ch - 'A' + 10; };
        bytes[i] =
            static_cast<unsigned char>(nib(kex->p_hex[2 * i]) << 4 | nib(kex->p_hex[2 * i + 1]));
    }
    k->dh =
        dh_group_prepare(bn_from_bytes(bytes, static_cast<int>(hexlen / 2)), bn_from_int(kex->g));
    std::free(bytes);
    ssh_logf("Using Diffie-Hellman with standard group \"%s\"", kex->groupname);
    k->init_type = SSH2_MSG_KEXDH_INIT;
    k->reply_type = SSH2_MSG_KEXDH_REPLY;
    send_e(c);
}

void on_server_kexinit(sshconn* c, sshpkt* p) {
    kex_state* k = c->kex;
    if (char* err = kex_negotiate(&k->offer, c->bugs, p, &k->chosen)) {
        ssh_fatal(c, "%s", err);
        std::free(err);
        return;
    }
    const kex_choice& ch = k->chosen;
    struct {
        bool warn;
        const char* kind;
        const char* name;
        const char* abort;
    } warnings[] = {
        {ch.warn_kex, "key-exchange algorithm", ch.kex->name, "User aborted at kex warning"},
        {ch.warn_cscipher, "client-to-server cipher", ch.cscipher->text_name,
         "User aborted at cipher warning"},
        {ch.warn_sccipher, "server-to-client cipher", ch.sccipher->text_name,
         "User aborted at cipher warning"},
    };
    for (const auto& w : warnings)
        if (w.warn &&
            !ask_frozen(c, [&] { return frontend_confirm_weak_algorithm(w.kind, w.name); })) {
            ssh_disconnect(c, w.abort, nullptr, 0, 1);
            return;
        }
    const hash_desc* h = ch.kex->hash;
    drop_hash(k);
    k->hash = h->init();
    k->hashalg = h;
    hash_add_string(h, k->hash, c->v_c, static_cast<int>(std::strlen(c->v_c)));
    hash_add_string(h, k->hash, c->v_s, static_cast<int>(std::strlen(c->v_s)));
    hash_add_string(h, k->hash, k->own_kexinit, k->own_kexinit_len);
    hash_add_string(h, k->hash, p->data + 5, p->length - 5);
    if (ch.ignore_next) {
        k->phase = KEX_AWAIT_GUESSED;
        return;
    }
    begin_dh(c);
}

void on_group(sshconn* c, sshpkt* p) {
    kex_state* k = c->kex;
    if (p->type != SSH2_MSG_KEX_DH_GEX_GROUP) {
        ssh_fatal(c, "expected key exchange group packet from server");
        return;
    }
    bignum prime, gen;
    if (const char* err = kex_read_group(p, kGexMinBits, kGexMaxBits, &prime, &gen)) {
        ssh_fatal(c, "%s", err);
        return;
    }
    k->dh = dh_group_prepare(prime, gen);
    send_e(c);
}

void install_outgoing(sshconn* c, unsigned char* buf) {
    kex_state* k = c->kex;
    const kex_choice& ch = k->chosen;
    if (c->cscipher) c->cscipher->free_context(c->cs_cipher_ctx);
    if (c->csmac) c->csmac->free_context(c->cs_mac_ctx);
    if (c->cscomp) c->cscomp->compress_free(c->cs_comp_ctx);
    c->cscipher = ch.cscipher;
    c->cs_cipher_ctx = ch.cscipher->make_context();
    c->csmac = ch.csmac;
    c->cs_mac_ctx = ch.csmac->make_context();
    c->cscomp = ch.cscomp;
    c->cs_comp_ctx = ch.cscomp ? ch.cscomp->compress_new() : nullptr;
    kex_derive_key(c, k->K, k->H, 'C', buf);
    c->cscipher->set_key(c->cs_cipher_ctx, buf);
    kex_derive_key(c, k->K, k->H, 'A', buf);
    c->cscipher->set_iv(c->cs_cipher_ctx, buf);
    kex_derive_key(c, k->K, k->H, 'E', buf);
    c->csmac->set_key(c->cs_mac_ctx, buf);
    smemclr(buf, 64);
    ssh_logf("Initialised %.200s client->server encryption", c->cscipher->text_name);
    ssh_logf("Initialised %.200s client->server MAC algorithm", c->csmac->text_name);
    if (c->cscomp && c->cscomp->text_name)
        ssh_logf("Initialised %s compression", c->cscomp->text_name);
}

void install_incoming(sshconn* c, unsigned char* buf) {
    kex_state* k = c->kex;
    const kex_choice& ch = k->chosen;
    if (c->sccipher) c->sccipher->free_context(c->sc_cipher_ctx);
    if (c->scmac) c->scmac->free_context(c->sc_mac_ctx);
    if (c->sccomp) c->sccomp->decompress_free(c->sc_comp_ctx);
    c->sccipher = ch.sccipher;
    c->sc_cipher_ctx = ch.sccipher->make_context();
    c->scmac = ch.scmac;
    c->sc_mac_ctx = ch.scmac->make_context();
    c->sccomp = ch.sccomp;
    c->sc_comp_ctx = ch.sccomp ? ch.sccomp->decompress_new() : nullptr;
    kex_derive_key(c, k->K, k->H, 'D', buf);
    c->sccipher->set_key(c->sc_cipher_ctx, buf);
    kex_derive_key(c, k->K, k->H, 'B', buf);
    c->sccipher->set_iv(c->sc_cipher_ctx, buf);
    kex_derive_key(c, k->K, k->H, 'F', buf);
    c->scmac->set_key(c->sc_mac_ctx, buf);
    smemclr(buf, 64);
    ssh_logf("Initialised %.200s server->client encryption", c->sccipher->text_name);
    ssh_logf("Initialised %.200s server->client MAC algorithm", c->scmac->text_name);
    if (c->sccomp && c->sccomp->text_name)
        ssh_logf("Initialised %s decompression", c->sccomp->text_name);
}

// Checks the host key, then sends NEWKEYS and switches the outgoing side.
void on_reply(sshconn* c, sshpkt* p) {
    kex_state* k = c->kex;
    if (p->type != k->reply_type) {
        ssh_fatal(c, "expected key exchange reply packet from server");
        return;
    }
    kex_reply r{};
    if (const char* err = kex_read_reply(p, k->dh->p, &r)) {
        ssh_fatal(c, "%s", err);
        return;
    }
    k->f = r.f;
    k->K = dh_find_K(k->dh, k->f);
    const kex_desc* kex = k->chosen.kex;
    const hash_desc* h = kex->hash;
    hash_add_string(h, k->hash, r.hostkey, r.hostkeylen);
    if (kex->group_exchange) {
        unsigned char u32[4];
        auto add_u32 = [&](uint32_t v) {
            u32[0] = static_cast<unsigned char>(v >> 24);
            u32[1] = static_cast<unsigned char>(v >> 16);
            u32[2] = static_cast<unsigned char>(v >> 8);
            u32[3] = static_cast<unsigned char>(v);
            h->bytes(k->hash, u32, 4);
        };
        if (!k->old_gex_request) add_u32(kGexMinBits);
        add_u32(static_cast<uint32_t>(k->pbits));
        if (!k->old_gex_request) add_u32(kGexMaxBits);
        hash_add_mpint(h, k->hash, k->dh->p);
        hash_add_mpint(h, k->hash, k->dh->g);
    }
    hash_add_mpint(h, k->hash, k->e);
    hash_add_mpint(h, k->hash, k->f);
    hash_add_mpint(h, k->hash, k->K);
    h->final(k->hash, k->H);
    k->hash = nullptr;
    dh_free(k->dh);
    k->dh = nullptr;

    const signkey_desc* hk = k->chosen.hostkey;
    void* key = hk->newkey(reinterpret_cast<const unsigned char*>(r.hostkey), r.hostkeylen);
    if (!key ||
        !hk->verifysig(key, r.sig, r.siglen, reinterpret_cast<const char*>(k->H), h->hlen)) {
        if (key) hk->freekey(key);
        ssh_fatal(c, "Server's host key did not match the signature supplied");
        return;
    }
    char* keystr = hk->fmtkey(key);
    char* fingerprint = hk->fingerprint(key);
    hk->freekey(key);
    int accepted = ask_frozen(c, [&] {
        return frontend_verify_host_key(c->host, c->port, hk->keytype, keystr, fingerprint);
    });
    if (accepted && !k->first_done) {
        ssh_logf("Host key fingerprint is:");
        ssh_logf("%s", fingerprint);
    }
    std::free(keystr);
    std::free(fingerprint);
    if (!accepted) {
        ssh_disconnect(c, "User aborted at host key verification", nullptr, 0, 1);
        return;
    }
    if (!k->first_done) {
        std::memcpy(c->session_id, k->H, static_cast<size_t>(h->hlen));
        c->session_id_len = h->hlen;
    }

    pkt2_write(c, pkt2_begin(SSH2_MSG_NEWKEYS));
    c->outgoing_data = 0;
    unsigned char buf[64];
    install_outgoing(c, buf);
    k->phase = KEX_AWAIT_NEWKEYS;
    pkt2_release_queue(c);
}

// Returns 1 when the first exchange hands over to the authentication layer.
int on_newkeys(sshconn* c, sshpkt* p) {
    kex_state* k = c->kex;
    if (p->type != SSH2_MSG_NEWKEYS) {
        ssh_fatal(c, "expected new-keys packet from server");
        return 0;
    }
    c->incoming_data = 0;
    unsigned char buf[64];
    install_incoming(c, buf);
    free_secret(&k->e);
    free_secret(&k->f);
    free_secret(&k->K);
    ++k->exchanges;
    k->phase = KEX_IDLE;
    bool handover = !k->first_done;
    k->first_done = true;
    if (const char* reason = c->deferred_rekey_reason) {
        c->deferred_rekey_reason = nullptr;
        ssh_logf("Initiating key re-exchange (%s)", reason);
        start_exchange(c);
    } else {
        c->kex_in_progress = false;
        c->last_rekey = GetTickCount();
        kex_schedule_rekey_timer(c);
    }
    return handover ? 1 : 0;
}

int between_exchanges(sshconn* c, const char* reason, sshpkt* p) {
    if (p && p->type == SSH2_MSG_KEXINIT) {
        ssh_logf("Server initiated key re-exchange");
        start_exchange(c);
        if (c->state != SSH_STATE_CLOSED) on_server_kexinit(c, p);
        return 0;
    }
    if (p) return 1;
    if (!reason) return 0;
    if (c->bugs & BUG_SSH2_REKEY) {
        ssh_logf("Server bug prevents key re-exchange (%s)", reason);
        c->outgoing_data = c->incoming_data = 0;
        kex_schedule_rekey_timer(c);
        return 0;
    }
    ssh_logf("Initiating key re-exchange (%s)", reason);
    start_exchange(c);
    return 0;
}

} // namespace

int ssh2_transport(sshconn* c, const char* reason, int, sshpkt* p) {
    if (c->state == SSH_STATE_CLOSED) return 0;
    if (!c->kex) c->kex = static_cast<kex_state*>(checked_calloc(1, sizeof(kex_state)));
    kex_state* k = c->kex;
    if (!p && !reason && !k->first_done && k->phase == KEX_IDLE) {
        start_exchange(c);
        return 0;
    }
    if (!p) return k->phase == KEX_IDLE ? between_exchanges(c, reason, p) : 0;
    switch (k->phase) {
    case KEX_IDLE:
        return between_exchanges(c, reason, p);
    case KEX_AWAIT_KEXINIT:
        if (p->type != SSH2_MSG_KEXINIT)
            ssh_fatal(c, "expected key exchange packet from server");
        else
            on_server_kexinit(c, p);
        return 0;
    case KEX_AWAIT_GUESSED:
        begin_dh(c);
        return 0;
    case KEX_AWAIT_GROUP:
        on_group(c, p);
        return 0;
    case KEX_AWAIT_REPLY:
        on_reply(c, p);
        return 0;
    case KEX_AWAIT_NEWKEYS:
        return on_newkeys(c, p);
    }
    return 0;
}

int ssh2_exchanges_done(const sshconn* c) {
    return c->kex ? c->kex->exchanges : 0;
}

void kex_state_free(sshconn* c) {
    kex_state* k = c->kex;
    if (!k) return;
    drop_hash(k);
    dh_free(k->dh);
    free_secret(&k->e);
    free_secret(&k->f);
    free_secret(&k->K);
    std::free(k->own_kexinit);
    smemclr(k, sizeof *k);
    std::free(k);
    c->kex = nullptr;
}
