// Private-key blobs from the server, plain and 3DES-wrapped.
#include "ce/crypto/cryptoapi_blob.h"

#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::vector<BYTE> key(24, 0x5A);
    for (const std::vector<BYTE>* k : {static_cast<const std::vector<BYTE>*>(nullptr), &key}) {
        EVP_PKEY* out = nullptr;
        ce::crypt::ParsePrivateKeyBlob(data, size, k, &out, nullptr);
        EVP_PKEY_free(out);
    }
    return 0;
}
