#include "ssh/transport/kex_negotiate.h"

#include "ssh/base/text.h"
#include "ssh/crypto/hmac.h"
#include "ssh/crypto/keys.h"
#include "ssh/crypto/random_pool.h"
#include "ssh/transport/sshconn.h"

#include <cstdlib>
#include <cstring>

namespace {

void add_namelist(sshpkt* p, const char* names) {
    pkt_add_str_start(p);
    pkt_add_str_cstr(p, names);
}

struct namelist {
    const char* text;
    int len;
    bool has(const char* name) const { return namelist_has(name, text, len); }
    bool begins_with(const char* name) const {
        size_t n = std::strlen(name);
        return text && static_cast<size_t>(len) >= n && !std::memcmp(text, name, n) &&
               (static_cast<size_t>(len) == n || text[n] == ',');
    }
};

namelist read_list(sshpkt* p) {
    namelist l{};
    pkt_get_str(p, &l.text, &l.len);
    return l;
}

char* disagree(const char* what, const namelist& l) {
    if (!l.text) return text_printf("Couldn't agree a %s (available: (null))", what);
    return text_printf("Couldn't agree a %s (available: %.*s)", what, l.len, l.text);
}

const cipher2_desc* pick_cipher(const kex_offer* offer, const namelist& l, bool* warn) {
    bool passed_warning = false;
    for (int i = 0; i < offer->nciphers; ++i) {
        const cipher_list* family = offer->ciphers[i];
        if (!family) {
            passed_warning = true;
            continue;
        }
        for (int j = 0; j < family->count; ++j)
            if (l.has(family->list[j]->name)) {
                *warn = passed_warning;
                return family->list[j];
            }
    }
    return nullptr;
}

const mac_desc* pick_mac(unsigned bugs, const namelist& l) {
    const mac_desc* plain[] = {&ssh_hmac_sha1, &ssh_hmac_sha1_96, &ssh_hmac_md5};
    const mac_desc* buggy[] = {&ssh_hmac_sha1_buggy, &ssh_hmac_sha1_96_buggy, &ssh_hmac_md5};
    for (const mac_desc* m : (bugs & BUG_SSH2_HMAC) ? buggy : plain)
        if (l.has(m->name)) return m;
    return nullptr;
}

bool pick_compression(const kex_offer* offer, const namelist& l, const compress_desc** out) {
    const compress_desc* zlib = kex_zlib();
    *out = nullptr;
    if (!offer->preferred && l.has("none")) return true;
    if (offer->preferred && l.has(offer->preferred->name)) {
        *out = offer->preferred;
        return true;
    }
    if (zlib && l.has(zlib->name)) {
        *out = zlib;
        return true;
    }
    *out = nullptr;
    return l.has("none");
}

} // namespace

sshpkt* kex_build_kexinit(const kex_offer* offer) {
    sshpkt* p = pkt2_begin(SSH2_MSG_KEXINIT);
    for (int i = 0; i < 16; ++i)
        pkt_add_byte(p, static_cast<unsigned char>(pool_random_byte()));
    char* kex = kex_offer_kex_names(offer);
    char* ciphers = kex_offer_cipher_names(offer);
    char* comp = kex_offer_compression_names(offer);
    add_namelist(p, kex);
    add_namelist(p, kex_hostkey_names);
    add_namelist(p, ciphers);
    add_namelist(p, ciphers);
    add_namelist(p, kex_mac_names);
    add_namelist(p, kex_mac_names);
    add_namelist(p, comp);
    add_namelist(p, comp);
    add_namelist(p, "");
    add_namelist(p, "");
    pkt_add_bool(p, 0);
    pkt_add_u32(p, 0);
    std::free(kex);
    std::free(ciphers);
    std::free(comp);
    return p;
}

char* kex_negotiate(const kex_offer* offer, unsigned bugs, sshpkt* server, kex_choice* out) {
    std::memset(out, 0, sizeof *out);
    // The cookie.
    pkt_skip(server, 16);

    namelist kex = read_list(server);
    bool passed_warning = false;
    for (int i = 0; i < offer->nkex && !out->kex; ++i) {
        const kex_list* family = offer->kex[i];
        if (!family) {
            passed_warning = true;
            continue;
        }
        for (int j = 0; j < family->count && !out->kex; ++j)
            if (kex.has(family->list[j]->name)) out->kex = family->list[j];
    }
    if (!out->kex) return disagree("key exchange algorithm", kex);
    out->warn_kex = passed_warning;
    const char* first = nullptr;
    for (int i = 0; i < offer->nkex && !first; ++i)
        if (offer->kex[i]) first = offer->kex[i]->list[0]->name;
    out->guess_right = first && kex.begins_with(first);

    namelist hostkey = read_list(server);
    for (const signkey_desc* k : {&ssh_rsa, &ssh_dss})
        if (!out->hostkey && hostkey.has(k->name)) out->hostkey = k;
    if (!out->hostkey) return disagree("host key algorithm", hostkey);
    if (!hostkey.begins_with(ssh_rsa.name)) out->guess_right = false;

    namelist cs = read_list(server);
    out->cscipher = pick_cipher(offer, cs, &out->warn_cscipher);
    if (!out->cscipher) return disagree("client-to-server cipher", cs);
    namelist sc = read_list(server);
    out->sccipher = pick_cipher(offer, sc, &out->warn_sccipher);
    if (!out->sccipher) return disagree("server-to-client cipher", sc);

    namelist csmac = read_list(server);
    out->csmac = pick_mac(bugs, csmac);
    if (!out->csmac) return disagree("client-to-server MAC algorithm", csmac);
    namelist scmac = read_list(server);
    out->scmac = pick_mac(bugs, scmac);
    if (!out->scmac) return disagree("server-to-client MAC algorithm", scmac);

    namelist cscomp = read_list(server);
    if (!pick_compression(offer, cscomp, &out->cscomp))
        return disagree("client-to-server compression method", cscomp);
    namelist sccomp = read_list(server);
    if (!pick_compression(offer, sccomp, &out->sccomp))
        return disagree("server-to-client compression method", sccomp);

    read_list(server);
    read_list(server);
    out->ignore_next = pkt_get_bool(server) && !out->guess_right;
    if (server->truncated)
        return text_printf(kTruncatedPacketFatal, 2, static_cast<int>(SSH2_MSG_KEXINIT));
    return nullptr;
}
