// Test helper: the server's side of the private-key blob, built with OpenSSL
// alone: an RSA private-key blob encrypted with 3DES-CBC (zero IV, PKCS #5).
#pragma once

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <vector>

namespace ce::testing {

// The 3DES key the platform derives from SHA-1 of an empty password.
inline const std::array<std::uint8_t, 24> kEmptyPasswordKey = {
    0xd6, 0x7c, 0x99, 0xba, 0x25, 0xd8, 0x8b, 0x61, 0x8d, 0x63, 0x88, 0x42,
    0x27, 0x1f, 0xde, 0x09, 0x88, 0x12, 0xe8, 0xe5, 0x44, 0xbc, 0x9d, 0xa4};

inline std::vector<std::uint8_t> WrappedPrivateKeyBlob(EVP_PKEY* rsa,
                                                       const std::array<std::uint8_t, 24>& key) {
    auto bn = [rsa](const char* name) {
        BIGNUM* b = nullptr;
        EVP_PKEY_get_bn_param(rsa, name, &b);
        return b;
    };
    int bits = EVP_PKEY_get_bits(rsa);
    std::vector<std::uint8_t> body;
    auto u32 = [&body](std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            body.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    BIGNUM* e = bn(OSSL_PKEY_PARAM_RSA_E);
    u32(0x32415352);
    u32(static_cast<std::uint32_t>(bits));
    u32(static_cast<std::uint32_t>(BN_get_word(e)));
    BN_free(e);
    struct Part {
        const char* name;
        int bytes;
    } parts[] = {
        {OSSL_PKEY_PARAM_RSA_N, bits / 8},          {OSSL_PKEY_PARAM_RSA_FACTOR1, bits / 16},
        {OSSL_PKEY_PARAM_RSA_FACTOR2, bits / 16},   {OSSL_PKEY_PARAM_RSA_EXPONENT1, bits / 16},
        {OSSL_PKEY_PARAM_RSA_EXPONENT2, bits / 16}, {OSSL_PKEY_PARAM_RSA_COEFFICIENT1, bits / 16},
        {OSSL_PKEY_PARAM_RSA_D, bits / 8}};
    for (const Part& p : parts) {
        BIGNUM* b = bn(p.name);
        std::vector<std::uint8_t> le(static_cast<size_t>(p.bytes));
        BN_bn2lebinpad(b, le.data(), p.bytes);
        BN_free(b);
        body.insert(body.end(), le.begin(), le.end());
    }
    std::vector<std::uint8_t> out = {0x07, 0x02, 0x00, 0x00, 0x00, 0xa4, 0x00, 0x00};
    std::uint8_t iv[8] = {};
    std::vector<std::uint8_t> enc(body.size() + 8);
    int n1 = 0, n2 = 0;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, EVP_des_ede3_cbc(), nullptr, key.data(), iv);
    EVP_EncryptUpdate(ctx, enc.data(), &n1, body.data(), static_cast<int>(body.size()));
    EVP_EncryptFinal_ex(ctx, enc.data() + n1, &n2);
    EVP_CIPHER_CTX_free(ctx);
    out.insert(out.end(), enc.begin(), enc.begin() + n1 + n2);
    return out;
}

} // namespace ce::testing
