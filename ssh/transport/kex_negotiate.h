// The client's KEXINIT and the choice of algorithms from the server's.
#pragma once

#include "ssh/transport/kex_algorithms.h"
#include "ssh/transport/packet.h"

struct kex_choice {
    const kex_desc* kex;
    const signkey_desc* hostkey;
    const cipher2_desc* cscipher;
    const cipher2_desc* sccipher;
    const mac_desc* csmac;
    const mac_desc* scmac;
    const compress_desc* cscomp; // none for "none"
    const compress_desc* sccomp;
    bool warn_kex, warn_cscipher, warn_sccipher;
    bool guess_right;
    bool ignore_next; // the server's guessed first packet is to be dropped
};

// KEXINIT (20) with a fresh cookie.
sshpkt* kex_build_kexinit(const kex_offer* offer);

// Reads the server's KEXINIT from its cookie on. Returns none on success,
// else the fatal text (a new string).
char* kex_negotiate(const kex_offer* offer, unsigned bugs, sshpkt* server, kex_choice* out);
