// Reading and writing the SSH-2 encodings inside key and signature blobs:
// strings (4-byte big-endian length and bytes) and mpints.
#pragma once

#include "ssh/crypto/bignum.h"

#include <cstdint>

// Reads a string; returns its bytes (inside the blob) or none when short.
const unsigned char* blob_get_str(const unsigned char** data, int* len, int* strlen);
// Reads an mpint; none when short or negative (first byte 0x80 or more).
bignum blob_get_mpint(const unsigned char** data, int* len);

// A growing output buffer; freed with blob_out_free (wiped), or handed over.
struct blob_out {
    unsigned char* data;
    int len;
    int cap;
};

void blob_put_bytes(blob_out* out, const void* data, int len);
void blob_put_u32(blob_out* out, uint32_t v);
void blob_put_str(blob_out* out, const void* data, int len);
void blob_put_cstr(blob_out* out, const char* text);
// mpint as written here: length bits / 8 + 1, then that many bytes.
void blob_put_mpint(blob_out* out, const BignumInt* b);
int blob_mpint_size(const BignumInt* b);
void blob_out_free(blob_out* out);

// The SHA-1 of an mpint as it is written (length and bytes).
struct sha1_state;
void sha1_add_mpint(sha1_state* s, const BignumInt* b);
