// Any bytes as an SSH-1 key file: the public blob, and the whole key with
// and without a passphrase.
#include "ssh/keyfile/fuzz/device_file.h"
#include "ssh/keyfile/keyfile.h"

namespace {

// The file's first line; the body follows, its second byte the cipher.
constexpr char kHeader[] = "SSH PRIVATE KEY FILE FORMAT 1.1\n";
constexpr size_t kCipherAt = sizeof kHeader - 1 + 1;
constexpr uint8_t kTripleDes = 3;

} // namespace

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
    // Only an encrypted key reads the passphrase: the other files would load
    // the same way again.
    bool encrypted = size > kCipherAt && data[kCipherAt] == kTripleDes;
    for (const char* passphrase : {"", "pw"}) {
        if (*passphrase && !encrypted) break;
        rsa_key key{};
        ssh1_key_load(file, &key, passphrase, &error);
        rsa_free_key_parts(&key);
    }
    return 0;
}
