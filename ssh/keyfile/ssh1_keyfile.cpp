// The SSH-1 private-key file: public key and comment in the clear, the
// private part under triple DES keyed by the MD5 of the passphrase.
#include "ssh/base/memory.h"
#include "ssh/base/text.h"
#include "ssh/crypto/bignum.h"
#include "ssh/crypto/des.h"
#include "ssh/crypto/md5.h"
#include "ssh/keyfile/keyfile.h"

#include <cstdlib>
#include <cstring>

namespace {
constexpr char kHeader[] = "SSH PRIVATE KEY FILE FORMAT 1.1\n";
constexpr int kHeaderLen = sizeof kHeader - 1;
// The body a file of kSsh1KeyFileMax bytes can have; one byte more is too long.
constexpr int kBodyMax = int(kSsh1KeyFileMax) - kHeaderLen;
constexpr char kFormatError[] = "file format error";

uint32_t get_u32(const unsigned char* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// The file opened past its header line, or none with error set.
FILE* open_past_header(const char* file, const char** error) {
    FILE* fp = keyfile_open(file, "rb");
    if (!fp) {
        *error = "can't open file";
        return nullptr;
    }
    char line[64];
    if (!std::fgets(line, sizeof line, fp) || std::strcmp(line, kHeader) != 0) {
        std::fclose(fp);
        *error = "not an SSH-1 RSA file";
        return nullptr;
    }
    return fp;
}

// One SSH-1 integer at buf[*at]; false when it does not fit.
bool read_integer(const unsigned char* buf, int len, int* at, bignum* out) {
    int used = bn_read_ssh1(buf + *at, len - *at, out);
    if (used < 0) return false;
    *at += used;
    return true;
}
} // namespace

int ssh1_key_parse(FILE* fp, rsa_key* key, int pub_only, char** comment, const char* passphrase,
                   const char** error) {
    // One byte more than the largest body tells a file that is too long; the
    // rounding of the private part to whole cipher blocks stays inside.
    const int size = kBodyMax + 1 + 8;
    unsigned char* buf = static_cast<unsigned char*>(checked_calloc(size_t(size), 1));
    int ret = 0;
    *error = kFormatError;
    int len = int(std::fread(buf, 1, size_t(kBodyMax + 1), fp));
    int at = 6;
    if (std::ferror(fp) || len > kBodyMax) {
        *error = "error reading file";
    } else if (len < 6 || buf[0] != 0 || (buf[1] != 0 && buf[1] != 3) || get_u32(buf + 2) != 0) {
        // format error
    } else if (!key) {
        ret = buf[1] != 0;
        *error = nullptr;
    } else {
        int cipher = buf[1];
        int used = rsa_ssh1_read_public(buf + at, len - at, key, nullptr, RSA_SSH1_MODULUS_FIRST);
        if (used >= 0) at += used;
        // The comment's length and the comment must fit in what was read.
        bool has_length = used >= 0 && len - at >= 4;
        uint32_t clen = has_length ? get_u32(buf + at) : 0;
        if (!has_length || clen > uint32_t(len - at - 4)) {
            // format error
        } else {
            at += 4;
            char* text = static_cast<char*>(checked_calloc(clen + 1, 1));
            std::memcpy(text, buf + at, clen);
            at += int(clen);
            if (comment) *comment = text_dup(text);
            std::free(key->comment);
            key->comment = text;
            if (pub_only) {
                ret = 1;
                *error = nullptr;
            } else {
                if (cipher == 3) {
                    unsigned char md5[16];
                    const char* pass = passphrase ? passphrase : "";
                    md5_digest(pass, int(std::strlen(pass)), md5);
                    des3_keyfile_decrypt(md5, buf + at, (len - at + 7) & ~7);
                    smemclr(md5, sizeof md5);
                }
                if (len - at < 4 || buf[at] != buf[at + 2] || buf[at + 1] != buf[at + 3]) {
                    *error = "wrong passphrase";
                    ret = -1;
                } else {
                    at += 4;
                    if (read_integer(buf, len, &at, &key->private_exponent) &&
                        read_integer(buf, len, &at, &key->iqmp) &&
                        read_integer(buf, len, &at, &key->q) &&
                        read_integer(buf, len, &at, &key->p)) {
                        if (rsa_verify(key)) {
                            ret = 1;
                            *error = nullptr;
                        } else {
                            *error = "rsa_verify failed";
                        }
                    }
                }
            }
        }
        if (ret != 1) rsa_free_key_parts(key);
    }
    smemclr(buf, size_t(size));
    std::free(buf);
    return ret;
}

int ssh1_key_load(const char* file, rsa_key* key, const char* passphrase, const char** error) {
    FILE* fp = open_past_header(file, error);
    if (!fp) return 0;
    int ret = ssh1_key_parse(fp, key, 0, nullptr, passphrase, error);
    std::fclose(fp);
    return ret;
}

int ssh1_key_load_public_blob(const char* file, unsigned char** blob, int* bloblen, char** comment,
                              const char** error) {
    FILE* fp = open_past_header(file, error);
    if (!fp) return 0;
    rsa_key key{};
    int ret = ssh1_key_parse(fp, &key, 1, comment, nullptr, error);
    std::fclose(fp);
    if (ret != 1) return 0;
    int len = 4 + bn_ssh1_size(key.exponent) + bn_ssh1_size(key.modulus);
    unsigned char* out = static_cast<unsigned char*>(checked_calloc(size_t(len), 1));
    out[0] = uint8_t(key.bits >> 24);
    out[1] = uint8_t(key.bits >> 16);
    out[2] = uint8_t(key.bits >> 8);
    out[3] = uint8_t(key.bits);
    int at = 4;
    at += bn_write_ssh1(out + at, key.exponent);
    bn_write_ssh1(out + at, key.modulus);
    rsa_free_key_parts(&key);
    *blob = out;
    *bloblen = len;
    return 1;
}
