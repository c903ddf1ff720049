#include "ssh/crypto/blob.h"

#include "ssh/base/byte_order.h"
#include "ssh/base/memory.h"
#include "ssh/crypto/sha.h"

#include <cstdlib>
#include <cstring>

const unsigned char* blob_get_str(const unsigned char** data, int* len, int* strlen) {
    if (*len < 4) return nullptr;
    uint32_t n = get_u32_be(*data);
    if (n > static_cast<uint32_t>(*len - 4)) return nullptr;
    const unsigned char* s = *data + 4;
    *data += 4 + n;
    *len -= 4 + static_cast<int>(n);
    *strlen = static_cast<int>(n);
    return s;
}

bignum blob_get_mpint(const unsigned char** data, int* len) {
    int n;
    const unsigned char* p = blob_get_str(data, len, &n);
    if (!p) return nullptr;
    if (n > 0 && (p[0] & 0x80)) return nullptr;
    if (n > 16384) return nullptr; // far beyond any key this client handles
    return bn_from_bytes(p, n);
}

void blob_put_bytes(blob_out* out, const void* data, int len) {
    if (out->len + len > out->cap) {
        int cap = (out->len + len) * 2 + 64;
        auto* grown = static_cast<unsigned char*>(checked_calloc(cap, 1));
        if (out->data) {
            std::memcpy(grown, out->data, out->len);
            smemclr(out->data, out->cap);
            std::free(out->data);
        }
        out->data = grown;
        out->cap = cap;
    }
    if (len) std::memcpy(out->data + out->len, data, len);
    out->len += len;
}

void blob_put_u32(blob_out* out, uint32_t v) {
    unsigned char b[4];
    put_u32_be(b, v);
    blob_put_bytes(out, b, 4);
}

void blob_put_str(blob_out* out, const void* data, int len) {
    blob_put_u32(out, static_cast<uint32_t>(len));
    blob_put_bytes(out, data, len);
}

void blob_put_cstr(blob_out* out, const char* text) {
    blob_put_str(out, text, static_cast<int>(std::strlen(text)));
}

int blob_mpint_size(const BignumInt* b) {
    return bn_bitcount(b) / 8 + 1;
}

void blob_put_mpint(blob_out* out, const BignumInt* b) {
    int n = blob_mpint_size(b);
    blob_put_u32(out, static_cast<uint32_t>(n));
    for (int i = n - 1; i >= 0; --i) {
        unsigned char c = static_cast<unsigned char>(bn_byte(b, i));
        blob_put_bytes(out, &c, 1);
    }
}

void blob_out_free(blob_out* out) {
    if (out->data) {
        smemclr(out->data, out->cap);
        std::free(out->data);
    }
    out->data = nullptr;
    out->len = out->cap = 0;
}

void sha1_add_mpint(sha1_state* s, const BignumInt* b) {
    blob_out o = {};
    blob_put_mpint(&o, b);
    sha1_update(s, o.data, o.len);
    blob_out_free(&o);
}
