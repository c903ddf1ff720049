// Modular exponentiation at the key exchange's sizes and the host-key
// signature checks, beside OpenSSL's BN doing the same work in the same run.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "ssh/crypto/bignum.h"
#include "ssh/crypto/keys.h"

#include <benchmark/benchmark.h>
#include <openssl/bn.h>
#include <openssl/dsa.h>
#include <openssl/obj_mac.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Fixed operands: a full-size odd modulus, a base below it, an exponent of
// the given size (the Diffie-Hellman private value's).
Bytes Pattern(int bits, unsigned seed) {
    Bytes b(static_cast<size_t>(bits / 8));
    unsigned x = seed;
    for (auto& c : b) {
        x = x * 1103515245u + 12345u;
        c = static_cast<unsigned char>(x >> 16);
    }
    b[0] |= 0x80;
    b.back() |= 1;
    return b;
}

bignum Ours(const Bytes& b) {
    return bn_from_bytes(b.data(), static_cast<int>(b.size()));
}

BIGNUM* Theirs(const Bytes& b) {
    return BN_bin2bn(b.data(), static_cast<int>(b.size()), nullptr);
}

void OurModpowSized(benchmark::State& state) {
    int mbits = static_cast<int>(state.range(0)), ebits = static_cast<int>(state.range(1));
    Bytes base = Pattern(mbits, 7);
    base[0] &= 0x7F;
    bignum m = Ours(Pattern(mbits, 13)), x = Ours(base), e = Ours(Pattern(ebits, 29));
    for (auto _ : state) {
        bignum r = bn_modpow(x, e, m);
        benchmark::DoNotOptimize(r);
        bn_free(r);
    }
    for (bignum b : {m, x, e})
        bn_free(b);
}

void OpenSslModpowSized(benchmark::State& state) {
    int mbits = static_cast<int>(state.range(0)), ebits = static_cast<int>(state.range(1));
    Bytes base = Pattern(mbits, 7);
    base[0] &= 0x7F;
    BIGNUM *m = Theirs(Pattern(mbits, 13)), *x = Theirs(base), *e = Theirs(Pattern(ebits, 29));
    BIGNUM* r = BN_new();
    BN_CTX* ctx = BN_CTX_new();
    for (auto _ : state) {
        BN_mod_exp(r, x, e, m, ctx);
        benchmark::DoNotOptimize(r);
    }
    BN_CTX_free(ctx);
    for (BIGNUM* b : {m, x, e, r})
        BN_free(b);
}

void PutString(Bytes& out, const unsigned char* data, size_t n) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<unsigned char>(n >> shift));
    out.insert(out.end(), data, data + n);
}

void PutString(Bytes& out, const std::string& s) {
    PutString(out, reinterpret_cast<const unsigned char*>(s.data()), s.size());
}

void PutMpint(Bytes& out, const BIGNUM* b) {
    Bytes v(static_cast<size_t>(BN_num_bytes(b)) + 1);
    BN_bn2bin(b, v.data() + 1);
    size_t skip = (v.size() > 1 && !(v[1] & 0x80)) ? 1 : 0;
    PutString(out, v.data() + skip, v.size() - skip);
}

const char kData[] = "the exchange hash that the host key signs";

struct RsaFixture {
    RSA* rsa = RSA_new();
    Bytes blob, sig, raw_sig;
    RsaFixture() {
        BIGNUM* f4 = BN_new();
        BN_set_word(f4, RSA_F4);
        RSA_generate_key_ex(rsa, 2048, f4, nullptr);
        BN_free(f4);
        PutString(blob, "ssh-rsa");
        PutMpint(blob, RSA_get0_e(rsa));
        PutMpint(blob, RSA_get0_n(rsa));
        unsigned char digest[SHA_DIGEST_LENGTH];
        SHA1(reinterpret_cast<const unsigned char*>(kData), sizeof kData - 1, digest);
        Bytes raw(static_cast<size_t>(RSA_size(rsa)));
        unsigned len = 0;
        RSA_sign(NID_sha1, digest, sizeof digest, raw.data(), &len, rsa);
        raw_sig.assign(raw.begin(), raw.begin() + len);
        PutString(sig, "ssh-rsa");
        PutString(sig, raw_sig.data(), raw_sig.size());
    }
    ~RsaFixture() { RSA_free(rsa); }
};

struct DsaFixture {
    DSA* dsa = DSA_new();
    Bytes blob, sig;
    DSA_SIG* raw = nullptr;
    unsigned char digest[SHA_DIGEST_LENGTH];
    DsaFixture() {
        DSA_generate_parameters_ex(dsa, 1024, nullptr, 0, nullptr, nullptr, nullptr);
        DSA_generate_key(dsa);
        PutString(blob, "ssh-dss");
        for (const BIGNUM* b :
             {DSA_get0_p(dsa), DSA_get0_q(dsa), DSA_get0_g(dsa), DSA_get0_pub_key(dsa)})
            PutMpint(blob, b);
        SHA1(reinterpret_cast<const unsigned char*>(kData), sizeof kData - 1, digest);
        raw = DSA_do_sign(digest, sizeof digest, dsa);
        const BIGNUM *r = nullptr, *s = nullptr;
        DSA_SIG_get0(raw, &r, &s);
        unsigned char rs[40] = {};
        BN_bn2binpad(r, rs, 20);
        BN_bn2binpad(s, rs + 20, 20);
        PutString(sig, "ssh-dss");
        PutString(sig, rs, sizeof rs);
    }
    ~DsaFixture() {
        DSA_SIG_free(raw);
        DSA_free(dsa);
    }
};

void OurRsaVerify(benchmark::State& state) {
    RsaFixture f;
    void* key = rsa2_new_key(f.blob.data(), static_cast<int>(f.blob.size()));
    for (auto _ : state) {
        int ok = rsa2_verify_signature(key, reinterpret_cast<const char*>(f.sig.data()),
                                       static_cast<int>(f.sig.size()), kData, sizeof kData - 1);
        if (!ok) state.SkipWithError("signature refused");
        benchmark::DoNotOptimize(ok);
    }
    rsa2_free_key(key);
}

void OpenSslRsaVerify(benchmark::State& state) {
    RsaFixture f;
    for (auto _ : state) {
        unsigned char digest[SHA_DIGEST_LENGTH];
        SHA1(reinterpret_cast<const unsigned char*>(kData), sizeof kData - 1, digest);
        int ok = RSA_verify(NID_sha1, digest, sizeof digest, f.raw_sig.data(),
                            static_cast<unsigned>(f.raw_sig.size()), f.rsa);
        benchmark::DoNotOptimize(ok);
    }
}

void OurDsaVerify(benchmark::State& state) {
    DsaFixture f;
    void* key = dss_new_key(f.blob.data(), static_cast<int>(f.blob.size()));
    for (auto _ : state) {
        int ok = dss_verify(key, reinterpret_cast<const char*>(f.sig.data()),
                            static_cast<int>(f.sig.size()), kData, sizeof kData - 1);
        if (!ok) state.SkipWithError("signature refused");
        benchmark::DoNotOptimize(ok);
    }
    dss_key_free(key);
}

void OpenSslDsaVerify(benchmark::State& state) {
    DsaFixture f;
    for (auto _ : state) {
        unsigned char digest[SHA_DIGEST_LENGTH];
        SHA1(reinterpret_cast<const unsigned char*>(kData), sizeof kData - 1, digest);
        int ok = DSA_do_verify(digest, sizeof digest, f.raw, f.dsa);
        benchmark::DoNotOptimize(ok);
    }
}

} // namespace

BENCHMARK(OurModpowSized)->Args({2048, 320})->Args({4096, 512})->Unit(benchmark::kMillisecond);
BENCHMARK(OpenSslModpowSized)->Args({2048, 320})->Args({4096, 512})->Unit(benchmark::kMillisecond);
BENCHMARK(OurRsaVerify)->Unit(benchmark::kMicrosecond);
BENCHMARK(OpenSslRsaVerify)->Unit(benchmark::kMicrosecond);
BENCHMARK(OurDsaVerify)->Unit(benchmark::kMicrosecond);
BENCHMARK(OpenSslDsaVerify)->Unit(benchmark::kMicrosecond);
