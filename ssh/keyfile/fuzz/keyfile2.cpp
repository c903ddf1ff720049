// Any bytes as the own SSH-2 key file: the public blob, the encryption flag
// and the private key with and without a passphrase.
#include "ssh/keyfile/fuzz/device_file.h"
#include "ssh/keyfile/keyfile.h"

#include <cstring>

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
    keyfile2_is_encrypted(file);
    // A key that loads without a passphrase, or whose MAC is checked without
    // one, is not encrypted: the passphrase would not be read.
    ssh2_userkey* key = keyfile2_load_private(file, nullptr, &error);
    bool plain =
        (key && key != SSH2_WRONG_PASSPHRASE) || (error && std::strcmp(error, "MAC failed") == 0);
    ssh2_userkey_free(key);
    if (!plain) ssh2_userkey_free(keyfile2_load_private(file, "pw", &error));
    return 0;
}
