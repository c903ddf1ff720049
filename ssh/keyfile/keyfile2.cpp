// The client's own SSH-2 key file, versions 1 and 2 (docs/ssh-key-files.md).
#include "ssh/base/memory.h"
#include "ssh/base/text.h"
#include "ssh/crypto/aes.h"
#include "ssh/crypto/blob.h"
#include "ssh/crypto/hmac.h"
#include "ssh/crypto/sha.h"
#include "ssh/keyfile/keyfile.h"

#include <cstdlib>
#include <cstring>

ssh2_userkey ssh2_wrong_passphrase = {nullptr, nullptr, nullptr};

namespace {
constexpr char kMacKeyLabel[] = "tagstage-ssh2-key-file-mac-key";
static_assert(sizeof kMacKeyLabel - 1 == 30);
constexpr char kFormatError[] = "file format error";
constexpr char kNotOurs[] = "not a Vireo SSH-2 private key";

// Everything read of a file up to its integrity value.
struct key_text {
    int version = 0;
    const signkey_desc* alg = nullptr;
    char* encryption = nullptr;
    char* comment = nullptr;
    unsigned char* pub = nullptr;
    int publen = 0;
    unsigned char* priv = nullptr;
    int privlen = 0;
    char* mac = nullptr;
    bool is_mac = false;
};

void wipe_free(void* block, size_t len) {
    if (!block) return;
    smemclr(block, len);
    std::free(block);
}

void key_text_free(key_text* k) {
    std::free(k->encryption);
    std::free(k->comment);
    std::free(k->pub);
    wipe_free(k->priv, size_t(k->privlen));
    std::free(k->mac);
}

const signkey_desc* algorithm_named(const char* name) {
    if (std::strcmp(name, "ssh-rsa") == 0) return &ssh_rsa;
    if (std::strcmp(name, "ssh-dss") == 0) return &ssh_dss;
    return nullptr;
}

// A header of the given key and its value line; none when it differs.
char* read_field(FILE* fp, const char* key) {
    char header[40];
    if (!keyfile_read_header(fp, header) || std::strcmp(header, key) != 0) return nullptr;
    return keyfile_read_line(fp);
}

// A decimal count line; -1 when it is not one.
int read_count(FILE* fp, const char* key) {
    char* text = read_field(fp, key);
    if (!text) return -1;
    char* end = nullptr;
    long n = std::strtol(text, &end, 10);
    bool ok = *text >= '0' && *text <= '9' && *end == '\0' && n <= 0x7FFFFFFF / 48;
    std::free(text);
    return ok ? int(n) : -1;
}

// Reads the file through the public lines (public_only) or to the end.
// Returns 1, or 0 with error set.
int read_key_text(FILE* fp, key_text* k, bool public_only, const char** error) {
    char header[40];
    *error = kNotOurs;
    if (!keyfile_read_header(fp, header)) return 0;
    if (std::strcmp(header, "Vireo-User-Key-File-2") == 0)
        k->version = 2;
    else if (std::strcmp(header, "Vireo-User-Key-File-1") == 0)
        k->version = 1;
    else
        return 0;
    *error = kFormatError;
    char* alg = keyfile_read_line(fp);
    if (!alg) return 0;
    k->alg = algorithm_named(alg);
    std::free(alg);
    if (!k->alg) return 0;
    k->encryption = read_field(fp, "Encryption");
    if (!k->encryption) return 0;
    if (std::strcmp(k->encryption, "aes256-cbc") != 0 && std::strcmp(k->encryption, "none") != 0)
        return 0;
    k->comment = read_field(fp, "Comment");
    if (!k->comment) return 0;
    int n = read_count(fp, "Public-Lines");
    if (n < 0 || !(k->pub = keyfile_read_base64_lines(fp, n, &k->publen))) return 0;
    if (public_only) return 1;
    n = read_count(fp, "Private-Lines");
    if (n < 0 || !(k->priv = keyfile_read_base64_lines(fp, n, &k->privlen))) return 0;
    if (!keyfile_read_header(fp, header)) return 0;
    if (std::strcmp(header, "Private-MAC") == 0)
        k->is_mac = true;
    else if (!(std::strcmp(header, "Private-Hash") == 0 && k->version == 1))
        return 0;
    k->mac = keyfile_read_line(fp);
    return k->mac ? 1 : 0;
}

void put_string(blob_out* out, const void* data, int len) {
    blob_put_str(out, data, len);
}

// The integrity value as 40 lower-case hexadecimal digits.
void integrity_value(const key_text* k, const char* passphrase, bool encrypted, char hex[41]) {
    blob_out data{};
    if (k->version == 2) {
        put_string(&data, k->alg->name, int(std::strlen(k->alg->name)));
        put_string(&data, k->encryption, int(std::strlen(k->encryption)));
        put_string(&data, k->comment, int(std::strlen(k->comment)));
        put_string(&data, k->pub, k->publen);
        put_string(&data, k->priv, k->privlen);
    } else {
        blob_put_bytes(&data, k->priv, k->privlen);
    }
    unsigned char value[20];
    if (k->is_mac) {
        sha1_state s;
        sha1_init(&s);
        sha1_update(&s, kMacKeyLabel, 30);
        if (encrypted && passphrase) sha1_update(&s, passphrase, int(std::strlen(passphrase)));
        unsigned char mackey[20];
        sha1_final(&s, mackey);
        void* ctx = hmac_sha1_make_context();
        hmac_sha1_set_key_len(ctx, mackey, 20);
        hmac_sha1_data(ctx, data.data, data.len, value);
        cipher_ctx_free(ctx);
        smemclr(mackey, sizeof mackey);
        smemclr(&s, sizeof s);
    } else {
        sha1_digest(data.data, data.len, value);
    }
    blob_out_free(&data);
    for (int i = 0; i < 20; ++i)
        std::snprintf(hex + 2 * i, 3, "%02x", value[i]);
    smemclr(value, sizeof value);
}

void decrypt_private(key_text* k, const char* passphrase) {
    unsigned char key[40];
    sha1_state s;
    for (unsigned char i = 0; i < 2; ++i) {
        const unsigned char seq[4] = {0, 0, 0, i};
        sha1_init(&s);
        sha1_update(&s, seq, 4);
        sha1_update(&s, passphrase, int(std::strlen(passphrase)));
        sha1_final(&s, key + 20 * i);
    }
    aes_ctx ctx;
    aes_expand_key(&ctx, 16, key, 32);
    std::memset(ctx.iv, 0, sizeof ctx.iv);
    aes_cbc_dec(k->priv, k->privlen, &ctx);
    smemclr(&ctx, sizeof ctx);
    smemclr(key, sizeof key);
    smemclr(&s, sizeof s);
}
} // namespace

void ssh2_userkey_free(ssh2_userkey* key) {
    if (!key || key == SSH2_WRONG_PASSPHRASE) return;
    if (key->data) key->alg->freekey(key->data);
    std::free(key->comment);
    std::free(key);
}

ssh2_userkey* keyfile2_load_private(const char* file, const char* passphrase, const char** error) {
    FILE* fp = keyfile_open(file, "rb");
    if (!fp) {
        *error = "can't open file";
        return nullptr;
    }
    key_text k;
    ssh2_userkey* result = nullptr;
    if (read_key_text(fp, &k, false, error)) {
        bool encrypted = std::strcmp(k.encryption, "aes256-cbc") == 0;
        *error = kFormatError;
        if (!encrypted || (passphrase && k.privlen % 16 == 0)) {
            if (encrypted) decrypt_private(&k, passphrase);
            char hex[41];
            integrity_value(&k, passphrase, encrypted, hex);
            if (std::strcmp(hex, k.mac) != 0) {
                *error = encrypted ? "wrong passphrase" : "MAC failed";
                if (encrypted) result = SSH2_WRONG_PASSPHRASE;
            } else if (void* data = k.alg->createkey(k.pub, k.publen, k.priv, k.privlen)) {
                result = static_cast<ssh2_userkey*>(checked_calloc(1, sizeof(ssh2_userkey)));
                result->alg = k.alg;
                result->data = data;
                result->comment = k.comment;
                k.comment = nullptr;
                *error = nullptr;
            } else {
                *error = "createkey failed";
            }
            smemclr(hex, sizeof hex);
        }
    }
    key_text_free(&k);
    std::fclose(fp);
    return result;
}

unsigned char* keyfile2_load_public_blob(const char* file, const char** algorithm, int* bloblen,
                                         char** comment, const char** error) {
    FILE* fp = keyfile_open(file, "rb");
    if (!fp) {
        *error = "can't open file";
        return nullptr;
    }
    key_text k;
    unsigned char* blob = nullptr;
    if (read_key_text(fp, &k, true, error)) {
        blob = k.pub;
        k.pub = nullptr;
        *bloblen = k.publen;
        *algorithm = k.alg->name;
        if (comment) {
            *comment = k.comment;
            k.comment = nullptr;
        }
        *error = nullptr;
    }
    key_text_free(&k);
    std::fclose(fp);
    return blob;
}

int keyfile2_is_encrypted(const char* file) {
    FILE* fp = keyfile_open(file, "rb");
    if (!fp) return 0;
    char header[40];
    int encrypted = 0;
    if (keyfile_read_header(fp, header) && std::strncmp(header, "Vireo-User-Key-File-", 20) == 0) {
        char* alg = keyfile_read_line(fp);
        char* enc = alg ? read_field(fp, "Encryption") : nullptr;
        encrypted = enc && std::strcmp(enc, "aes256-cbc") == 0;
        std::free(enc);
        std::free(alg);
    }
    std::fclose(fp);
    return encrypted;
}
