// Any bytes as the own SSH-2 key file: the public blob, the encryption flag
// and the private key with and without a passphrase.
#include "ssh/keyfile/fuzz/device_file.h"
#include "ssh/keyfile/keyfile.h"

#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* file = FuzzKeyFile(data, size);
    const char* error = nullptr;
    const char* alg = nullptr;
    int len = 0;
    char* comment = nullptr;
    if (unsigned char* blob = keyfile2_load_public_blob(file, &alg, &len, &comment, &error)) {
        std::free(blob);
        std::free(comment);
    }
    // The private key's reader takes a passphrase only for a file whose
    // header, algorithm line and Encryption field say aes256-cbc, all of
    // which keyfile2_is_encrypted reads the same way: elsewhere a second
    // load would run the same way again. A file without those bytes is not
    // encrypted: the test opens and reads it in one input of 8 of them
    // (chosen by a hash of the bytes, so an input always runs the same way),
    // as its own open of the file cost as much as its reading.
    static constexpr char kCipher[] = "aes256-cbc";
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    uint32_t hash = 2166136261u;
    for (unsigned char b : bytes)
        hash = (hash ^ b) * 16777619u;
    bool encrypted = (bytes.find(kCipher) != std::string_view::npos || hash % 8 == 0) &&
                     keyfile2_is_encrypted(file);
    ssh2_userkey_free(keyfile2_load_private(file, nullptr, &error));
    if (encrypted) ssh2_userkey_free(keyfile2_load_private(file, "pw", &error));
    return 0;
}
