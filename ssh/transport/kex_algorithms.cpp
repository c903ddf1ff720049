#include "ssh/transport/kex_algorithms.h"

#include "ssh/crypto/ciphers.h"
#include "ssh/crypto/sha.h"
#include "ssh/base/text.h"
#include "ssh/compress/zlib_desc.h"

#include <cstring>
#include <string>

namespace {

// RFC 2409 Oakley group 2 and RFC 3526 group 14.
const char kGroup1[] = "FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD1"
                       "29024E088A67CC74020BBEA63B139B22514A08798E3404DD"
                       "EF9519B3CD3A431B302B0A6DF25F14374FE1356D6D51C245"
                       "E485B576625E7EC6F44C42E9A637ED6B0BFF5CB6F406B7ED"
                       "EE386BFB5A899FA5AE9F24117C4B1FE649286651ECE65381"
                       "FFFFFFFFFFFFFFFF";
const char kGroup14[] = "FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD1"
                        "29024E088A67CC74020BBEA63B139B22514A08798E3404DD"
                        "EF9519B3CD3A431B302B0A6DF25F14374FE1356D6D51C245"
                        "E485B576625E7EC6F44C42E9A637ED6B0BFF5CB6F406B7ED"
                        "EE386BFB5A899FA5AE9F24117C4B1FE649286651ECE45B3D"
                        "C2007CB8A163BF0598DA48361C55D39A69163FA8FD24CF5F"
                        "83655D23DCA3AD961C62F356208552BB9ED529077096966D"
                        "670C354E4ABC9804F1746C08CA18217C32905E462E36CE3B"
                        "E39E772C180E86039B2783A2EC07A28FB5C55DF06F4C52C9"
                        "DE2BCBF6955817183995497CEA956AE515D2261898FA0510"
                        "15728E5A8AACAA68FFFFFFFFFFFFFFFF";

const kex_desc* const group1_members[] = {&ssh_dh_group1_sha1};
const kex_desc* const group14_members[] = {&ssh_dh_group14_sha1};
const kex_desc* const gex_members[] = {&ssh_dh_gex_sha256, &ssh_dh_gex_sha1};

void append_name(std::string& s, const char* name) {
    if (!s.empty()) s += ',';
    s += name;
}

} // namespace

const kex_desc ssh_dh_group1_sha1 = {
    "diffie-hellman-group1-sha1", &ssh_sha1, "group1", kGroup1, 2, false};
const kex_desc ssh_dh_group14_sha1 = {
    "diffie-hellman-group14-sha1", &ssh_sha1, "group14", kGroup14, 2, false};
const kex_desc ssh_dh_gex_sha256 = {
    "diffie-hellman-group-exchange-sha256", &ssh_sha256, nullptr, nullptr, 0, true};
const kex_desc ssh_dh_gex_sha1 = {
    "diffie-hellman-group-exchange-sha1", &ssh_sha1, nullptr, nullptr, 0, true};
const kex_list ssh_dh_group1 = {1, group1_members};
const kex_list ssh_dh_group14 = {1, group14_members};
const kex_list ssh_dh_gex = {2, gex_members};

const char kex_hostkey_names[] = "ssh-rsa,ssh-dss";
const char kex_mac_names[] = "hmac-sha1,hmac-sha1-96,hmac-md5";

const compress_desc* kex_zlib() {
    return &ssh_zlib;
}

void kex_build_offer(const sshcfg* cfg, kex_offer* offer) {
    offer->nkex = 0;
    for (int i = 0; i < KEX_MAX; ++i) {
        switch (cfg->ssh_kexlist[i]) {
        case KEX_DHGEX:
            offer->kex[offer->nkex++] = &ssh_dh_gex;
            break;
        case KEX_DHGROUP14:
            offer->kex[offer->nkex++] = &ssh_dh_group14;
            break;
        case KEX_DHGROUP1:
            offer->kex[offer->nkex++] = &ssh_dh_group1;
            break;
        case KEX_WARN:
            // A warning line last would warn about nothing.
            if (i < KEX_MAX - 1) offer->kex[offer->nkex++] = nullptr;
            break;
        default:
            break;
        }
    }
    offer->nciphers = 0;
    for (int i = 0; i < CIPHER_MAX; ++i) {
        switch (cfg->ssh_cipherlist[i]) {
        case CIPHER_AES:
            offer->ciphers[offer->nciphers++] = &ssh2_aes;
            break;
        case CIPHER_BLOWFISH:
            offer->ciphers[offer->nciphers++] = &ssh2_blowfish;
            break;
        case CIPHER_3DES:
            offer->ciphers[offer->nciphers++] = &ssh2_3des;
            break;
        case CIPHER_DES:
            if (cfg->ssh2_des_cbc) offer->ciphers[offer->nciphers++] = &ssh2_des;
            break;
        case CIPHER_ARCFOUR:
            offer->ciphers[offer->nciphers++] = &ssh2_arcfour;
            break;
        case CIPHER_WARN:
            if (i < CIPHER_MAX - 1) offer->ciphers[offer->nciphers++] = nullptr;
            break;
        default:
            break;
        }
    }
    offer->preferred = cfg->compression ? kex_zlib() : nullptr;
}

char* kex_offer_kex_names(const kex_offer* offer) {
    std::string s;
    for (int i = 0; i < offer->nkex; ++i)
        if (offer->kex[i])
            for (int j = 0; j < offer->kex[i]->count; ++j)
                append_name(s, offer->kex[i]->list[j]->name);
    return text_dup(s.c_str());
}

char* kex_offer_cipher_names(const kex_offer* offer) {
    std::string s;
    for (int i = 0; i < offer->nciphers; ++i)
        if (offer->ciphers[i])
            for (int j = 0; j < offer->ciphers[i]->count; ++j)
                append_name(s, offer->ciphers[i]->list[j]->name);
    return text_dup(s.c_str());
}

char* kex_offer_compression_names(const kex_offer* offer) {
    std::string s;
    // The preferred method first, then the other.
    if (offer->preferred) append_name(s, offer->preferred->name);
    append_name(s, "none");
    if (!offer->preferred && kex_zlib()) append_name(s, kex_zlib()->name);
    return text_dup(s.c_str());
}

bool namelist_has(const char* name, const char* list, int listlen) {
    if (!list) return false;
    size_t n = std::strlen(name);
    int start = 0;
    for (int i = 0; i <= listlen; ++i) {
        if (i == listlen || list[i] == ',') {
            if (static_cast<size_t>(i - start) == n && !std::memcmp(list + start, name, n))
                return true;
            start = i + 1;
        }
    }
    return false;
}
