// Any bytes as an SSH-1 key file: the public blob, and the whole key with
// and without a passphrase.
#include "ssh/keyfile/fuzz/device_file.h"
#include "ssh/keyfile/keyfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* file = FuzzKeyFile(data, size);
    const char* error = nullptr;
    unsigned char* blob = nullptr;
    int len = 0;
    char* comment = nullptr;
    if (ssh1_key_load_public_blob(file, &blob, &len, &comment, &error) == 1) {
        std::free(blob);
        std::free(comment);
    }
    for (const char* passphrase : {"", "pw"}) {
        rsa_key key{};
        ssh1_key_load(file, &key, passphrase, &error);
        rsa_free_key_parts(&key);
    }
    return 0;
}
