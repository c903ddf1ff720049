// The key-exchange methods and the candidate lists the client offers in its
// KEXINIT, built from the session's settings.
#pragma once

#include "ssh/crypto/descriptors.h"
#include "ssh/settings/settings.h"
#include "ssh/compress/compress_desc.h"

struct kex_desc {
    const char* name;
    const hash_desc* hash;
    const char* groupname; // fixed groups only
    const char* p_hex;     // fixed groups only
    unsigned g;
    bool group_exchange;
};

struct kex_list {
    int count;
    const kex_desc* const* list;
};

extern const kex_desc ssh_dh_group1_sha1, ssh_dh_group14_sha1, ssh_dh_gex_sha256, ssh_dh_gex_sha1;
extern const kex_list ssh_dh_group1, ssh_dh_group14, ssh_dh_gex;

// The packet compressor's descriptor, "zlib".
const compress_desc* kex_zlib();

// A candidate list: families in order, a null entry for the warning line.
struct kex_offer {
    const kex_list* kex[KEX_MAX];
    int nkex;
    const cipher_list* ciphers[CIPHER_MAX];
    int nciphers;
    const compress_desc* preferred; // none for "none"
};

void kex_build_offer(const sshcfg* cfg, kex_offer* offer);

// The comma-separated names of the offer's kex methods, ciphers, MACs and
// compression methods (new strings).
char* kex_offer_kex_names(const kex_offer* offer);
char* kex_offer_cipher_names(const kex_offer* offer);
char* kex_offer_compression_names(const kex_offer* offer);
extern const char kex_hostkey_names[];
extern const char kex_mac_names[];

// True when the name equals one comma-separated element of the list.
bool namelist_has(const char* name, const char* list, int listlen);
