// Public-key and signature blobs as a server sends them: host keys, SSH-1
// public keys, DSA and RSA signatures. A host key or mpint that reads is
// written again, and the written blob must read back and write the same
// bytes (write(read(write(k))) = write(k): the reader takes trailing bytes
// and leading zeros the writer never gives).
#include "ssh/crypto/blob.h"
#include "ssh/crypto/keys.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

// The public blob of the key read from what write gave for key.
void CheckPublicBlob(void* key, void* (*read)(const unsigned char*, int),
                     unsigned char* (*write)(void*, int*), void (*release)(void*)) {
    int len = 0;
    unsigned char* blob = write(key, &len);
    void* back = read(blob, len);
    if (!back) __builtin_trap();
    int againLen = 0;
    unsigned char* again = write(back, &againLen);
    if (againLen != len || std::memcmp(again, blob, size_t(len)) != 0) __builtin_trap();
    std::free(again);
    std::free(blob);
    release(back);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 8192) return 0;
    int len = static_cast<int>(size);
    // Verification only on keys of modest size, to keep each run short.
    if (void* k = rsa2_new_key(data, len)) {
        auto* rk = static_cast<rsa_key*>(k);
        if (rk->bits <= 1024 && bn_bitcount(rk->exponent) <= 64)
            rsa2_verify_signature(k, reinterpret_cast<const char*>(data), len, "x", 1);
        CheckPublicBlob(k, rsa2_new_key, rsa2_public_blob, rsa2_free_key);
        char* fp = rsa2_fingerprint(k);
        std::free(fp);
        rsa2_free_key(k);
    }
    if (void* k = dss_new_key(data, len)) {
        auto* dk = static_cast<dss_key*>(k);
        if (bn_bitcount(dk->p) <= 1024 && bn_bitcount(dk->q) <= 256)
            dss_verify(k, reinterpret_cast<const char*>(data), len, "x", 1);
        CheckPublicBlob(k, dss_new_key, dss_public_blob, dss_key_free);
        char* text = dss_key_text(k);
        std::free(text);
        dss_key_free(k);
    }
    rsa2_public_key_bits(data, len);
    dss_public_key_bits(data, len);
    rsa_key r1 = {};
    for (rsa_ssh1_order order :
         {RSA_SSH1_EXPONENT_FIRST, RSA_SSH1_MODULUS_FIRST, RSA_SSH1_MODULUS_ONLY}) {
        const unsigned char* mod = nullptr;
        if (rsa_ssh1_read_public(data, len, &r1, &mod, order) >= 0) rsa_free_key_parts(&r1);
    }
    const unsigned char* p = data;
    int left = len;
    if (bignum b = blob_get_mpint(&p, &left)) {
        blob_out o = {};
        blob_put_mpint(&o, b);
        const unsigned char* q = o.data;
        int qleft = o.len;
        bignum back = blob_get_mpint(&q, &qleft);
        if (!back || qleft != 0 || bn_cmp(back, b) != 0) __builtin_trap();
        bn_free(back);
        blob_out_free(&o);
        bn_free(b);
    }
    return 0;
}
