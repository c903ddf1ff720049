#include "ce/crypto/cryptoapi_blob.h"

#include "ce/runtime/errors.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/param_build.h>

#include <cstring>
#include <memory>

namespace ce::crypt {

namespace {

struct BnFree {
    void operator()(BIGNUM* b) const { BN_clear_free(b); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

DWORD U32(const BYTE* p) {
    return DWORD(p[0]) | DWORD(p[1]) << 8 | DWORD(p[2]) << 16 | DWORD(p[3]) << 24;
}

} // namespace

bool Des3Decrypt(const std::vector<BYTE>& key, const BYTE* data, std::size_t length,
                 std::vector<BYTE>& out) {
    if (key.size() != 24 || length == 0 || length % 8 != 0 || length > 0x100000) return false;
    unsigned char iv[8] = {};
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    out.assign(length + 8, 0);
    int n1 = 0, n2 = 0;
    bool ok = ctx && EVP_DecryptInit_ex(ctx, EVP_des_ede3_cbc(), nullptr, key.data(), iv) == 1 &&
              EVP_DecryptUpdate(ctx, out.data(), &n1, data, static_cast<int>(length)) == 1 &&
              EVP_DecryptFinal_ex(ctx, out.data() + n1, &n2) == 1;
    EVP_CIPHER_CTX_free(ctx);
    out.resize(ok ? static_cast<std::size_t>(n1 + n2) : 0);
    return ok;
}

HRESULT ParsePrivateKeyBlob(const BYTE* data, std::size_t length, const std::vector<BYTE>* des3Key,
                            EVP_PKEY** key, ALG_ID* alg) {
    *key = nullptr;
    if (!data || length < sizeof(BLOBHEADER)) return NTE_BAD_DATA;
    BLOBHEADER header;
    std::memcpy(&header, data, sizeof header);
    if (header.bType != PRIVATEKEYBLOB) return NTE_BAD_TYPE;
    if (header.bVersion != CUR_BLOB_VERSION) return NTE_BAD_VER;
    if (header.aiKeyAlg != CALG_RSA_KEYX && header.aiKeyAlg != CALG_RSA_SIGN) return NTE_BAD_ALGID;
    std::vector<BYTE> body(data + sizeof header, data + length);
    if (des3Key) {
        std::vector<BYTE> plain;
        if (!Des3Decrypt(*des3Key, body.data(), body.size(), plain)) return NTE_BAD_DATA;
        body.swap(plain);
    }
    if (body.size() < 12) return NTE_BAD_DATA;
    DWORD magic = U32(body.data()), bits = U32(body.data() + 4), pubexp = U32(body.data() + 8);
    if (magic != 0x32415352 || bits < 256 || bits > 16384 || bits % 16 != 0) return NTE_BAD_DATA;
    std::size_t full = bits / 8, half = bits / 16;
    if (body.size() - 12 < full * 2 + half * 5) return NTE_BAD_DATA;
    const BYTE* p = body.data() + 12;
    auto take = [&p](std::size_t n) {
        Bn b(BN_lebin2bn(p, static_cast<int>(n), nullptr));
        p += n;
        return b;
    };
    Bn n = take(full), pr = take(half), q = take(half), dp = take(half), dq = take(half),
       qi = take(half), d = take(full);
    Bn e(BN_new());
    if (!e || !BN_set_word(e.get(), pubexp) || !n || !d) return NTE_BAD_DATA;
    // The parts must belong together: p * q = n.
    BN_CTX* bctx = BN_CTX_new();
    Bn check(BN_new());
    bool consistent = bctx && check && BN_mul(check.get(), pr.get(), q.get(), bctx) == 1 &&
                      BN_cmp(check.get(), n.get()) == 0 && !BN_is_zero(n.get());
    BN_CTX_free(bctx);
    OPENSSL_cleanse(body.data(), body.size());
    if (!consistent) return NTE_BAD_DATA;
    OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
    OSSL_PARAM* params = nullptr;
    if (bld && OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, n.get()) &&
        OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, e.get()) &&
        OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_D, d.get()) &&
        OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_FACTOR1, pr.get()) &&
        OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_FACTOR2, q.get()) &&
        OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_EXPONENT1, dp.get()) &&
        OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_EXPONENT2, dq.get()) &&
        OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_COEFFICIENT1, qi.get()))
        params = OSSL_PARAM_BLD_to_param(bld);
    OSSL_PARAM_BLD_free(bld);
    HRESULT hr = NTE_BAD_DATA;
    if (params) {
        EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
        if (pctx && EVP_PKEY_fromdata_init(pctx) == 1 &&
            EVP_PKEY_fromdata(pctx, key, EVP_PKEY_KEYPAIR, params) == 1)
            hr = S_OK;
        EVP_PKEY_CTX_free(pctx);
        OSSL_PARAM_free(params);
    }
    if (alg) *alg = header.aiKeyAlg;
    return hr;
}

} // namespace ce::crypt
