// The client's ciphers, digests, MAC and modular exponentiation beside
// OpenSSL's libcrypto doing the same work, with OpenSSL's hardware AES and
// SHA paths switched off so that both run in software.
#include "ssh/crypto/aes.h"
#include "ssh/crypto/bignum.h"
#include "ssh/crypto/ciphers.h"
#include "ssh/crypto/des.h"
#include "ssh/crypto/hmac.h"
#include "ssh/crypto/sha.h"

#include <benchmark/benchmark.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <vector>

namespace {

constexpr size_t kBuf = 16384;

std::vector<unsigned char> Buffer(size_t n) {
    std::vector<unsigned char> b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<unsigned char>(i * 31 + 7);
    return b;
}

void OurCipher(benchmark::State& state, const cipher2_desc* d) {
    auto key = Buffer(32), iv = Buffer(16), data = Buffer(kBuf);
    void* ctx = d->make_context();
    d->set_key(ctx, key.data());
    d->set_iv(ctx, iv.data());
    for (auto _ : state) {
        d->encrypt(ctx, data.data(), static_cast<int>(data.size()));
        benchmark::DoNotOptimize(data.data());
    }
    d->free_context(ctx);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBuf));
}

void OpenSslCipher(benchmark::State& state, const EVP_CIPHER* c) {
    auto key = Buffer(32), iv = Buffer(16), data = Buffer(kBuf), out = Buffer(kBuf + 32);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, c, nullptr, key.data(), iv.data());
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    int outl = 0;
    for (auto _ : state) {
        EVP_EncryptUpdate(ctx, out.data(), &outl, data.data(), static_cast<int>(data.size()));
        benchmark::DoNotOptimize(out.data());
    }
    EVP_CIPHER_CTX_free(ctx);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBuf));
}

void OurDigest(benchmark::State& state, const hash_desc* d) {
    auto data = Buffer(kBuf);
    unsigned char out[64];
    for (auto _ : state) {
        void* s = d->init();
        d->bytes(s, data.data(), static_cast<int>(data.size()));
        d->final(s, out);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBuf));
}

void OpenSslDigest(benchmark::State& state, const EVP_MD* md) {
    auto data = Buffer(kBuf);
    unsigned char out[64];
    unsigned n;
    for (auto _ : state) {
        EVP_Digest(data.data(), data.size(), out, &n, md, nullptr);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBuf));
}

// A MAC over typical packets: the keyed states are prepared once.
constexpr size_t kPacket = 1024;

void OurHmacSha1(benchmark::State& state) {
    auto key = Buffer(20), data = Buffer(kPacket + 20);
    void* ctx = ssh_hmac_sha1.make_context();
    ssh_hmac_sha1.set_key(ctx, key.data());
    uint32_t seq = 0;
    for (auto _ : state) {
        ssh_hmac_sha1.generate(ctx, data.data(), kPacket, seq++);
        benchmark::DoNotOptimize(data.data());
    }
    ssh_hmac_sha1.free_context(ctx);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPacket));
}

void OpenSslHmacSha1(benchmark::State& state) {
    auto key = Buffer(20), data = Buffer(kPacket + 4);
    unsigned char out[20];
    EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    EVP_MAC_CTX* base = EVP_MAC_CTX_new(mac);
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string("digest", const_cast<char*>("SHA1"), 0),
                           OSSL_PARAM_construct_end()};
    EVP_MAC_init(base, key.data(), key.size(), params);
    for (auto _ : state) {
        EVP_MAC_CTX* c = EVP_MAC_CTX_dup(base);
        EVP_MAC_update(c, data.data(), data.size());
        size_t n = 0;
        EVP_MAC_final(c, out, &n, sizeof out);
        EVP_MAC_CTX_free(c);
        benchmark::DoNotOptimize(out);
    }
    EVP_MAC_CTX_free(base);
    EVP_MAC_free(mac);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPacket));
}

// 2048-bit modular exponentiation with a full-size exponent, as in RSA
// signing and group-14 Diffie-Hellman.
std::vector<unsigned char> Operand(unsigned char seed) {
    std::vector<unsigned char> b(256);
    for (size_t i = 0; i < b.size(); ++i)
        b[i] = static_cast<unsigned char>(i * seed + 17);
    b[0] |= 0x80;
    b[255] |= 1;
    return b;
}

void OurModpow(benchmark::State& state) {
    auto m = Operand(13), x = Operand(7), e = Operand(29);
    bignum bm = bn_from_bytes(m.data(), 256), bx = bn_from_bytes(x.data(), 256),
           be = bn_from_bytes(e.data(), 256);
    for (auto _ : state) {
        bignum r = bn_modpow(bx, be, bm);
        benchmark::DoNotOptimize(r);
        bn_free(r);
    }
    bn_free(bm);
    bn_free(bx);
    bn_free(be);
}

void OpenSslModpow(benchmark::State& state) {
    auto m = Operand(13), x = Operand(7), e = Operand(29);
    BIGNUM* bm = BN_bin2bn(m.data(), 256, nullptr);
    BIGNUM* bx = BN_bin2bn(x.data(), 256, nullptr);
    BIGNUM* be = BN_bin2bn(e.data(), 256, nullptr);
    BIGNUM* r = BN_new();
    BN_CTX* ctx = BN_CTX_new();
    for (auto _ : state) {
        BN_mod_exp(r, bx, be, bm, ctx);
        benchmark::DoNotOptimize(r);
    }
    BN_CTX_free(ctx);
    for (BIGNUM* b : {bm, bx, be, r})
        BN_free(b);
}

} // namespace

BENCHMARK(OurModpow)->Unit(benchmark::kMillisecond);
BENCHMARK(OpenSslModpow)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(OurCipher, aes128_ctr, &ssh_aes128_ctr);
BENCHMARK_CAPTURE(OpenSslCipher, aes128_ctr, EVP_aes_128_ctr());
BENCHMARK_CAPTURE(OurCipher, aes256_ctr, &ssh_aes256_ctr);
BENCHMARK_CAPTURE(OpenSslCipher, aes256_ctr, EVP_aes_256_ctr());
BENCHMARK_CAPTURE(OurCipher, aes256_cbc, &ssh_aes256_cbc);
BENCHMARK_CAPTURE(OpenSslCipher, aes256_cbc, EVP_aes_256_cbc());
BENCHMARK_CAPTURE(OurCipher, des3_cbc, &ssh_3des_cbc);
BENCHMARK_CAPTURE(OpenSslCipher, des3_cbc, EVP_des_ede3_cbc());
BENCHMARK_CAPTURE(OurDigest, sha1, &ssh_sha1);
BENCHMARK_CAPTURE(OpenSslDigest, sha1, EVP_sha1());
BENCHMARK_CAPTURE(OurDigest, sha256, &ssh_sha256);
BENCHMARK_CAPTURE(OpenSslDigest, sha256, EVP_sha256());
BENCHMARK(OurHmacSha1);
BENCHMARK(OpenSslHmacSha1);

// OpenSSL reads its capability mask when it loads, so the process starts
// again with the mask in its environment: no AES-NI, no PCLMULQDQ, no SHA-NI.
int main(int argc, char** argv) {
    if (!std::getenv("OPENSSL_ia32cap")) {
        setenv("OPENSSL_ia32cap", "~0x200000200000000:~0x20000000", 1);
        execv("/proc/self/exe", argv);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
