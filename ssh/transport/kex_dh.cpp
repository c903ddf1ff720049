#include "ssh/transport/kex_dh.h"

namespace {

// 1 < v < p - 1.
bool inside_group(const BignumInt* v, const BignumInt* p) {
    bignum one = bn_from_int(1);
    bignum pm1 = bn_sub(p, one);
    bool ok = bn_cmp(v, one) > 0 && bn_cmp(v, pm1) < 0;
    bn_free(one);
    bn_free(pm1);
    return ok;
}

} // namespace

const char* kex_read_group(sshpkt* p, int minbits, int maxbits, bignum* prime, bignum* gen) {
    *prime = pkt_get_mpint(p);
    *gen = pkt_get_mpint(p);
    const char* err = nullptr;
    if (!*prime || !*gen || p->truncated) {
        err = "unable to read mp-ints from incoming group packet";
    } else {
        int bits = bn_bitcount(*prime);
        if (bits < minbits || bits > maxbits)
            err = "Server's key exchange group is outside the requested size";
        else if (!inside_group(*gen, *prime))
            err = "Server's key exchange group has an invalid generator";
    }
    if (err) {
        if (*prime) bn_free(*prime);
        if (*gen) bn_free(*gen);
        *prime = *gen = nullptr;
    }
    return err;
}

const char* kex_read_reply(sshpkt* p, const BignumInt* prime, kex_reply* out) {
    pkt_get_str(p, &out->hostkey, &out->hostkeylen);
    out->f = pkt_get_mpint(p);
    pkt_get_str(p, &out->sig, &out->siglen);
    if (!out->f || p->truncated) {
        if (out->f) bn_free(out->f);
        out->f = nullptr;
        return "unable to parse key exchange reply packet";
    }
    if (!inside_group(out->f, prime)) {
        bn_free(out->f);
        out->f = nullptr;
        return "Server's Diffie-Hellman value is out of range";
    }
    return nullptr;
}
