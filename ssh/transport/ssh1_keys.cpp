// SSH-1 login, first part: the server's public keys, the host-key check, the
// session key encrypted under both keys, the cipher choice and the start of
// encryption.
#include "ssh/base/memory.h"
#include "ssh/crypto/ciphers.h"
#include "ssh/crypto/md5.h"
#include "ssh/crypto/random_pool.h"
#include "ssh/frontend/frontend.h"
#include "ssh/transport/ssh1.h"

#include <cstdlib>
#include <cstring>

namespace {

// Reads bit count, exponent and modulus at the packet's read position.
bool read_key(sshpkt* p, rsa_key* key) {
    int used = rsa_ssh1_read_public(p->data + p->readpos, p->length - p->readpos, key, nullptr,
                                    RSA_SSH1_EXPONENT_FIRST);
    if (used < 0) return false;
    p->readpos += used;
    return true;
}

void modulus_bytes(const rsa_key* k, md5_state* h) {
    auto* b = static_cast<unsigned char*>(checked_calloc(static_cast<size_t>(k->bytes), 1));
    bn_to_bytes(k->modulus, b, k->bytes);
    md5_update(h, b, k->bytes);
    std::free(b);
}

bool well_formed(const rsa_key* k) {
    return k->bits >= 0 && k->bits <= 8 * k->bytes;
}

// The session key XORed with the session id, under the shorter key and then
// the longer; the result is the longer key's modulus length.
unsigned char* encrypt_session_key(const ssh1_state* s, const unsigned char* session_id,
                                   int* length) {
    bool serv_first = bn_cmp(s->servkey.modulus, s->hostkey.modulus) < 0;
    const rsa_key* inner = serv_first ? &s->servkey : &s->hostkey;
    const rsa_key* outer = serv_first ? &s->hostkey : &s->servkey;
    if (inner->bytes < 32 || outer->bytes < inner->bytes) return nullptr;
    auto* out = static_cast<unsigned char*>(checked_calloc(static_cast<size_t>(outer->bytes), 1));
    unsigned char* at = out + outer->bytes - inner->bytes;
    std::memcpy(at + inner->bytes - 32, s->session_key, 32);
    for (int i = 0; i < 16; ++i)
        at[inner->bytes - 32 + i] ^= session_id[i];
    if (!rsa_ssh1_encrypt(at, 32, inner) || !rsa_ssh1_encrypt(out, inner->bytes, outer)) {
        smemclr(out, static_cast<size_t>(outer->bytes));
        std::free(out);
        return nullptr;
    }
    *length = outer->bytes;
    return out;
}

const cipher1_desc* cipher_of(int type) {
    return type == SSH1_CIPHER_3DES  ? &ssh1_3des
           : type == SSH1_CIPHER_DES ? &ssh1_des
                                     : &ssh1_blowfish;
}

const char* using_text(int type) {
    return type == SSH1_CIPHER_3DES  ? "Using 3DES encryption"
           : type == SSH1_CIPHER_DES ? "Using single-DES encryption"
                                     : "Using Blowfish encryption";
}

} // namespace

int ssh1_choose_cipher(const int order[CIPHER_MAX], uint32_t mask, bool* warn, const char** fatal) {
    *warn = false;
    *fatal = nullptr;
    bool warn_seen = false;
    for (int i = 0; i < CIPHER_MAX; ++i) {
        int type = 0;
        switch (order[i]) {
        case CIPHER_3DES:
            type = SSH1_CIPHER_3DES;
            break;
        case CIPHER_BLOWFISH:
            type = SSH1_CIPHER_BLOWFISH;
            break;
        case CIPHER_DES:
            type = SSH1_CIPHER_DES;
            break;
        case CIPHER_AES:
            ssh_logf("AES not supported in SSH-1, skipping");
            break;
        case CIPHER_WARN:
            warn_seen = true;
            break;
        default: // Arcfour has no SSH-1 form
            break;
        }
        if (type && (mask & (1u << type))) {
            *warn = warn_seen;
            return type;
        }
    }
    *fatal = (mask & (1u << SSH1_CIPHER_3DES))
                 ? "No supported ciphers found"
                 : "Server violates SSH-1 protocol by not supporting 3DES encryption";
    return 0;
}

void ssh1_login_keys(sshconn* c, ssh1_state* s, sshpkt* p) {
    if (p->type != SSH1_SMSG_PUBLIC_KEY) {
        ssh_fatal(c, "Public key packet not received");
        return;
    }
    ssh_logf("Received public keys");
    if (p->length - p->readpos < 8) {
        ssh_fatal(c, "SSH-1 public key packet stopped before random cookie");
        return;
    }
    std::memcpy(s->cookie, p->data + p->readpos, 8);
    p->readpos += 8;
    if (!read_key(p, &s->servkey) || !read_key(p, &s->hostkey)) {
        ssh_fatal(c, "Failed to read SSH-1 public keys from public key packet");
        return;
    }
    s->server_flags = pkt_get_u32(p);
    s->ciphers_mask = pkt_get_u32(p);
    s->auths_mask = pkt_get_u32(p);
    if (ssh_refuse_truncated(c, p)) return;

    char fingerprint[200];
    rsa_ssh1_fingerprint(fingerprint, sizeof fingerprint, &s->hostkey);
    ssh_logf("Host key fingerprint is:");
    ssh_logf("      %s", fingerprint);

    md5_state h;
    md5_init(&h);
    modulus_bytes(&s->hostkey, &h);
    modulus_bytes(&s->servkey, &h);
    md5_update(&h, s->cookie, 8);
    md5_final(c->session_id, &h);
    c->session_id_len = 16;

    for (unsigned char& b : s->session_key)
        b = static_cast<unsigned char>(pool_random_byte());

    if (!well_formed(&s->servkey) || !well_formed(&s->hostkey)) {
        ssh_fatal(c, "SSH-1 public keys were badly formatted");
        return;
    }

    char* keystr = rsa_key_string(&s->hostkey);
    ssh_throttle_conn(c, 1);
    int accepted = frontend_verify_host_key(c->host, c->port, "rsa", keystr, fingerprint);
    ssh_throttle_conn(c, -1);
    std::free(keystr);
    if (!accepted) {
        ssh_disconnect(c, "User aborted at host key verification", nullptr, 0, 1);
        return;
    }

    int keylen = 0;
    unsigned char* enckey = encrypt_session_key(s, c->session_id, &keylen);
    if (!enckey) {
        ssh_fatal(c, "SSH-1 public key encryptions failed due to bad formatting");
        return;
    }
    ssh_logf("Encrypted session key");

    bool warn;
    const char* fatal;
    s->cipher_type = ssh1_choose_cipher(c->cfg.ssh_cipherlist, s->ciphers_mask, &warn, &fatal);
    if (!s->cipher_type) {
        std::free(enckey);
        ssh_fatal(c, "%s", fatal);
        return;
    }
    const cipher1_desc* cipher = cipher_of(s->cipher_type);
    if (warn) {
        ssh_throttle_conn(c, 1);
        int go_on = frontend_confirm_weak_algorithm("cipher", cipher->text_name);
        ssh_throttle_conn(c, -1);
        if (!go_on) {
            std::free(enckey);
            ssh_disconnect(c, "User aborted at cipher warning", nullptr, 0, 1);
            return;
        }
    }
    ssh_logf("%s", using_text(s->cipher_type));

    int bits = 8 * keylen;
    unsigned char head[2] = {static_cast<unsigned char>(bits >> 8),
                             static_cast<unsigned char>(bits)};
    pkt1_send(c, SSH1_CMSG_SESSION_KEY, PKT_CHAR, s->cipher_type, PKT_DATA, s->cookie, 8, PKT_DATA,
              head, 2, PKT_DATA, enckey, keylen, PKT_INT, kSsh1LocalFlags, PKT_END);
    std::free(enckey);
    ssh_logf("Trying to enable encryption...");

    c->cipher1 = cipher;
    c->cipher1_ctx = cipher->make_context();
    cipher->sesskey(c->cipher1_ctx, s->session_key);
    smemclr(s->session_key, sizeof s->session_key);
    ssh_logf("Initialised %s encryption", cipher->text_name);
    ssh_logf("Installing CRC compensation attack detector");
    c->crcda = crcda_make_context();
    s->step = SSH1_LOGIN_ENCRYPTION;
}

void ssh1_login_session_key_reply(sshconn* c, ssh1_state* s, sshpkt* p) {
    if (p->type != SSH1_SMSG_SUCCESS) {
        ssh_fatal(c, "Encryption not successfully enabled");
        return;
    }
    ssh_logf("Successfully started encryption");
    ssh1_login_user(c, s);
}
