// DSA ("ssh-dss") and RSA ("ssh-rsa" and SSH-1) public-key algorithms.
#pragma once

#include "ssh/crypto/bignum.h"
#include "ssh/crypto/descriptors.h"

struct dss_key {
    bignum p, q, g, y, x; // x absent for public keys
};

struct rsa_key {
    int bits;
    int bytes;
    bignum modulus;
    bignum exponent;
    bignum private_exponent;
    bignum p, q, iqmp;
    char* comment;
};

extern const signkey_desc ssh_dss;
extern const signkey_desc ssh_rsa;

// The slot operations, also callable directly.
void* dss_new_key(const unsigned char* blob, int len);
void dss_key_free(void* key);
char* dss_key_text(void* key);
unsigned char* dss_public_blob(void* key, int* len);
unsigned char* dss_private_blob(void* key, int* len);
void* dss_create_key(const unsigned char* pub, int publen, const unsigned char* priv, int privlen);
void* dss_openssh_create_key(const unsigned char** blob, int* len);
int dss_openssh_format_key(void* key, unsigned char* blob, int len);
int dss_public_key_bits(const unsigned char* blob, int len);
char* dss_fingerprint(void* key);
int dss_verify(void* key, const char* sig, int siglen, const char* data, int datalen);
unsigned char* dss_sign(void* key, const char* data, int datalen, int* siglen);

void* rsa2_new_key(const unsigned char* blob, int len);
void rsa2_free_key(void* key);
char* rsa2_format_key(void* key);
unsigned char* rsa2_public_blob(void* key, int* len);
unsigned char* rsa2_private_blob(void* key, int* len);
void* rsa2_create_key(const unsigned char* pub, int publen, const unsigned char* priv, int privlen);
void* rsa2_openssh_create_key(const unsigned char** blob, int* len);
int rsa2_openssh_format_key(void* key, unsigned char* blob, int len);
int rsa2_public_key_bits(const unsigned char* blob, int len);
char* rsa2_fingerprint(void* key);
int rsa2_verify_signature(void* key, const char* sig, int siglen, const char* data, int datalen);
unsigned char* rsa2_sign(void* key, const char* data, int datalen, int* siglen);

// SSH-1 RSA.
enum rsa_ssh1_order { RSA_SSH1_EXPONENT_FIRST, RSA_SSH1_MODULUS_FIRST, RSA_SSH1_MODULUS_ONLY };
// Reads bit count, exponent and modulus; returns the bytes used or -1.
int rsa_ssh1_read_public(const unsigned char* data, int len, rsa_key* key,
                         const unsigned char** modulus_start, rsa_ssh1_order order);
// buf holds key->bytes bytes with the data at its end; false when the data
// is longer than key->bytes - 4 (the buffer is then untouched).
bool rsa_ssh1_encrypt(unsigned char* buf, int datalen, const rsa_key* key);
bignum rsa_private_op(const BignumInt* input, const rsa_key* key);
// The consistency check of a private key.
bool rsa_verify(const rsa_key* key);
char* rsa_key_string(const rsa_key* key);
// "bits xx:xx:..." with the comment when there is room, cut to size.
void rsa_ssh1_fingerprint(char* out, int size, const rsa_key* key);
void rsa_free_key_parts(rsa_key* key);
