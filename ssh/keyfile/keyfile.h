// Private-key files: the SSH-1 key file, the client's own SSH-2 key file
// (versions 1 and 2) and the classification of any key file by its first
// bytes. Files are device paths; keys are only read here.
#pragma once

#include "ssh/crypto/descriptors.h"
#include "ssh/crypto/keys.h"

#include <cstdio>

// Key-file types of keyfile_detect_type.
enum {
    SSH_KEYTYPE_UNOPENABLE = 0,
    SSH_KEYTYPE_UNKNOWN = 1,
    SSH_KEYTYPE_SSH1 = 2,
    SSH_KEYTYPE_SSH2 = 3,
    SSH_KEYTYPE_OPENSSH = 4,
    SSH_KEYTYPE_SSHCOM = 5,
};

// The largest SSH-1 key file that loads, header included.
constexpr long kSsh1KeyFileMax = 16383;

struct ssh2_userkey {
    const signkey_desc* alg;
    void* data;    // the key object of alg
    char* comment; // malloc'd
};

// The marker keyfile2_load_private gives for a wrong passphrase.
extern ssh2_userkey ssh2_wrong_passphrase;
#define SSH2_WRONG_PASSPHRASE (&ssh2_wrong_passphrase)

void ssh2_userkey_free(ssh2_userkey* key);

// 1 on success, 0 on failure, -1 for a wrong passphrase; error gets the
// failure text. The key's comment is malloc'd.
int ssh1_key_load(const char* file, rsa_key* key, const char* passphrase, const char** error);
// The public blob (bit count, exponent, modulus as SSH-1 integers); 1 or 0.
int ssh1_key_load_public_blob(const char* file, unsigned char** blob, int* bloblen, char** comment,
                              const char** error);
// The body after the header line. With no key it only tells whether the file
// is encrypted (1) or not (0); otherwise the result of ssh1_key_load.
int ssh1_key_parse(FILE* fp, rsa_key* key, int pub_only, char** comment, const char* passphrase,
                   const char** error);

ssh2_userkey* keyfile2_load_private(const char* file, const char* passphrase, const char** error);
// The public blob (malloc'd) without touching the private part; none on failure.
unsigned char* keyfile2_load_public_blob(const char* file, const char** algorithm, int* bloblen,
                                         char** comment, const char** error);
int keyfile2_is_encrypted(const char* file);

int keyfile_detect_type(const char* file);
const char* keyfile_type_name(int type);

// The line readers of the SSH-2 key file.
// A header key up to the colon and its blank; buffer holds 40 bytes.
int keyfile_read_header(FILE* fp, char* header);
// A line without its line end (malloc'd), or none at end of file.
char* keyfile_read_line(FILE* fp);
// count base64 lines decoded (malloc'd, 48 bytes a line), or none.
unsigned char* keyfile_read_base64_lines(FILE* fp, int count, int* length);
// Decodes four base64 characters; the byte count (1 to 3) or 0 when invalid.
int keyfile_base64_group(const char* in, unsigned char* out);

// The device file opened with a C run-time mode ("rb", "r").
FILE* keyfile_open(const char* file, const char* mode);
