// The platform's private-key blob, read into an OpenSSL key.
#pragma once

#include "ce/crypto/cryptoapi.h"

#include <openssl/evp.h>

#include <cstddef>
#include <vector>

namespace ce::crypt {

// Des3Key: the 24-byte session key the blob body is encrypted with (CBC,
// zero IV, PKCS #5 padding), or null for a plain blob. The key comes back in
// *key (owned by the caller); *alg is the blob's key algorithm.
HRESULT ParsePrivateKeyBlob(const BYTE* data, std::size_t length, const std::vector<BYTE>* des3Key,
                            EVP_PKEY** key, ALG_ID* alg);

// 3DES-CBC with a zero IV and PKCS #5 padding; false when the padding is bad.
bool Des3Decrypt(const std::vector<BYTE>& key, const BYTE* data, std::size_t length,
                 std::vector<BYTE>& out);

} // namespace ce::crypt
