// The classification of a key file by its first 32 bytes.
#include "ssh/keyfile/keyfile.h"

#include <cstring>

namespace {
// The begin line of the commercial SSH-2 encrypted private-key format.
constexpr char kSshComBegin[] = "---- BEGIN SSH2 ENCRYPTED PRIVAT";
static_assert(sizeof kSshComBegin - 1 == 32);
} // namespace

int keyfile_detect_type(const char* file) {
    FILE* fp = keyfile_open(file, "r");
    if (!fp) return SSH_KEYTYPE_UNOPENABLE;
    char buf[32];
    size_t got = std::fread(buf, 1, sizeof buf, fp);
    std::fclose(fp);
    if (got < sizeof buf) return SSH_KEYTYPE_UNKNOWN;
    if (std::memcmp(buf, "SSH PRIVATE KEY FILE FORMAT 1.1\n", 32) == 0) return SSH_KEYTYPE_SSH1;
    if (std::memcmp(buf, "Vireo-User-Key-File-", 20) == 0) return SSH_KEYTYPE_SSH2;
    if (std::memcmp(buf, "-----BEGIN ", 11) == 0) return SSH_KEYTYPE_OPENSSH;
    if (std::memcmp(buf, kSshComBegin, 32) == 0) return SSH_KEYTYPE_SSHCOM;
    return SSH_KEYTYPE_UNKNOWN;
}

const char* keyfile_type_name(int type) {
    switch (type) {
    case SSH_KEYTYPE_UNOPENABLE:
        return "unable to open file";
    case SSH_KEYTYPE_UNKNOWN:
        return "not a private key";
    case SSH_KEYTYPE_SSH1:
        return "SSH-1 private key";
    case SSH_KEYTYPE_SSH2:
        return "Vireo SSH-2 private key";
    case SSH_KEYTYPE_OPENSSH:
        return "OpenSSH SSH-2 private key";
    case SSH_KEYTYPE_SSHCOM:
        return "commercial SSH-2 private key";
    default:
        return "INTERNAL ERROR";
    }
}
