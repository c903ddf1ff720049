// Packet buffers: growth, the field readers of incoming packets and the
// builders of outgoing ones with their log-blanking marks.
#include "ssh/transport/packet.h"

#include "ssh/base/byte_order.h"
#include "ssh/base/memory.h"

#include <cstdlib>
#include <cstring>

sshpkt* pkt_new() {
    return static_cast<sshpkt*>(checked_calloc(1, sizeof(sshpkt)));
}

void pkt_free(sshpkt* p) {
    if (!p) return;
    if (p->data) {
        smemclr(p->data, static_cast<size_t>(p->size));
        std::free(p->data);
    }
    std::free(p->blanks);
    std::free(p);
}

void pkt_ensure(sshpkt* p, int length) {
    if (p->size >= length) return;
    int size = length + 256;
    auto* grown = static_cast<unsigned char*>(checked_calloc(static_cast<size_t>(size), 1));
    if (p->data) {
        std::memcpy(grown, p->data, static_cast<size_t>(p->size));
        smemclr(p->data, static_cast<size_t>(p->size));
        std::free(p->data);
    }
    p->data = grown;
    p->size = size;
}

uint32_t pkt_get_u32(sshpkt* p) {
    if (p->length - p->readpos < 4) {
        p->truncated = true;
        return 0;
    }
    uint32_t v = get_u32_be(p->data + p->readpos);
    p->readpos += 4;
    return v;
}

int pkt_get_bool(sshpkt* p) {
    if (p->length - p->readpos < 1) {
        p->truncated = true;
        return 0;
    }
    return p->data[p->readpos++] != 0;
}

void pkt_get_str(sshpkt* p, const char** str, int* len) {
    *str = nullptr;
    *len = 0;
    uint32_t n = p->length - p->readpos < 4 ? 0 : get_u32_be(p->data + p->readpos);
    if (p->length - p->readpos < 4 || n > static_cast<uint32_t>(p->length - p->readpos - 4)) {
        p->truncated = true;
        return;
    }
    *str = reinterpret_cast<const char*>(p->data + p->readpos + 4);
    *len = static_cast<int>(n);
    p->readpos += 4 + static_cast<int>(n);
}

std::string pkt_get_string(sshpkt* p) {
    const char* s;
    int len;
    pkt_get_str(p, &s, &len);
    return s ? std::string(s, static_cast<size_t>(len)) : std::string();
}

bignum pkt_get_mpint(sshpkt* p) {
    const char* s;
    int len;
    pkt_get_str(p, &s, &len);
    if (!s) return nullptr;
    if (len > 0 && (s[0] & 0x80)) return nullptr; // negative
    return bn_from_bytes(reinterpret_cast<const unsigned char*>(s), len);
}

void pkt_skip(sshpkt* p, int count) {
    if (p->length - p->readpos < count) {
        p->truncated = true;
        p->readpos = p->length;
        return;
    }
    p->readpos += count;
}

sshpkt* pkt2_begin(int type, int room) {
    sshpkt* p = pkt_new();
    if (room > 0) pkt_ensure(p, 6 + room);
    p->length = 5;
    pkt_add_byte(p, static_cast<unsigned char>(type));
    return p;
}

void pkt_add_data(sshpkt* p, const void* data, int count) {
    if (count <= 0) return;
    if (p->blank_kind != PKT_BLANK_NONE) {
        p->blanks = static_cast<sshpkt_blank*>(
            checked_realloc(p->blanks, static_cast<size_t>(p->nblanks + 1), sizeof(sshpkt_blank)));
        p->blanks[p->nblanks++] = {p->length - 6, count, p->blank_kind};
    }
    pkt_ensure(p, p->length + count);
    std::memcpy(p->data + p->length, data, static_cast<size_t>(count));
    p->length += count;
}

void pkt_add_u32(sshpkt* p, uint32_t value) {
    unsigned char b[4];
    put_u32_be(b, value);
    pkt_add_data(p, b, 4);
}

void pkt_add_byte(sshpkt* p, unsigned char value) {
    pkt_add_data(p, &value, 1);
}

void pkt_add_bool(sshpkt* p, int value) {
    pkt_add_byte(p, value ? 1 : 0);
}

void pkt_add_str_start(sshpkt* p) {
    pkt_add_u32(p, 0);
    p->savedpos = p->length;
}

void pkt_add_str_data(sshpkt* p, const void* data, int count) {
    pkt_add_data(p, data, count);
    put_u32_be(p->data + p->savedpos - 4, static_cast<uint32_t>(p->length - p->savedpos));
}

void pkt_add_str_cstr(sshpkt* p, const char* text) {
    pkt_add_str_data(p, text, static_cast<int>(std::strlen(text)));
}

void pkt_add_mpint(sshpkt* p, const BignumInt* b) {
    int len;
    unsigned char* bytes = mpint2_to_bytes(b, &len);
    pkt_add_str_start(p);
    pkt_add_str_data(p, bytes, len);
    smemclr(bytes, static_cast<size_t>(len));
    std::free(bytes);
}

void pkt_set_blank(sshpkt* p, int kind) {
    p->blank_kind = kind;
}

unsigned char* mpint2_to_bytes(const BignumInt* b, int* length) {
    int bytes = (bn_bitcount(b) + 7) / 8;
    // A leading zero keeps the value positive when its top bit is set.
    int lead = bytes > 0 && (bn_byte(b, bytes - 1) & 0x80) ? 1 : 0;
    int n = bytes + lead;
    auto* out = static_cast<unsigned char*>(checked_calloc(static_cast<size_t>(n ? n : 1), 1));
    for (int i = 0; i < bytes; ++i)
        out[lead + i] = static_cast<unsigned char>(bn_byte(b, bytes - 1 - i));
    *length = n;
    return out;
}

void hash_add_string(const hash_desc* h, void* state, const void* data, int count) {
    unsigned char len[4];
    put_u32_be(len, static_cast<uint32_t>(count));
    h->bytes(state, len, 4);
    h->bytes(state, data, count);
}

void hash_add_mpint(const hash_desc* h, void* state, const BignumInt* b) {
    int len;
    unsigned char* bytes = mpint2_to_bytes(b, &len);
    hash_add_string(h, state, bytes, len);
    smemclr(bytes, static_cast<size_t>(len));
    std::free(bytes);
}
