// One SSH packet, incoming or outgoing, with its field readers and builders.
#pragma once

#include "ssh/crypto/bignum.h"
#include "ssh/crypto/descriptors.h"

#include <cstdint>
#include <string>

struct sshpkt_blank {
    int offset; // from the start of the payload
    int length;
    int kind;
};

enum { PKT_BLANK_NONE = 0, PKT_BLANK_PASSWORD = 1, PKT_BLANK_DATA = 2 };

struct sshpkt {
    unsigned char* data;
    int length; // used
    int size;   // capacity
    int savedpos;
    int readpos;
    int type;
    uint32_t sequence;
    int wire_length;
    int min_padded_length;
    int nblanks;
    sshpkt_blank* blanks;
    int blank_kind;
    unsigned char* body; // SSH-1: after the type byte
    // Set by a field reader that found the packet too short for its field;
    // it stays set whatever is read after.
    bool truncated;
};

sshpkt* pkt_new();
void pkt_free(sshpkt* p);
void pkt_ensure(sshpkt* p, int length);

// Readers on an incoming packet. A field the packet is too short for reads
// as 0, false, none or empty and sets the packet's truncated flag, which the
// handler checks once after its reads.
uint32_t pkt_get_u32(sshpkt* p);
int pkt_get_bool(sshpkt* p);
void pkt_get_str(sshpkt* p, const char** str, int* len);
// A string field as text; empty when the field is short.
std::string pkt_get_string(sshpkt* p);
// A bignum from a string field; none when the field is short or negative.
bignum pkt_get_mpint(sshpkt* p);
// Skips count bytes of the packet; a shorter packet is skipped to its end.
void pkt_skip(sshpkt* p, int count);

// Builders.
// room: payload bytes after the type to make space for at once (the buffer
// grows as needed whatever it is).
sshpkt* pkt2_begin(int type, int room = 0);
void pkt_add_data(sshpkt* p, const void* data, int count);
void pkt_add_u32(sshpkt* p, uint32_t value);
void pkt_add_byte(sshpkt* p, unsigned char value);
void pkt_add_bool(sshpkt* p, int value);
void pkt_add_str_start(sshpkt* p);
void pkt_add_str_cstr(sshpkt* p, const char* text);
void pkt_add_str_data(sshpkt* p, const void* data, int count);
void pkt_add_mpint(sshpkt* p, const BignumInt* b);
void pkt_set_blank(sshpkt* p, int kind);

// SSH-2 mpint body: a new buffer and its length.
unsigned char* mpint2_to_bytes(const BignumInt* b, int* length);

void hash_add_string(const hash_desc* h, void* state, const void* data, int count);
void hash_add_mpint(const hash_desc* h, void* state, const BignumInt* b);

// Argument kinds of pkt1_build, closed by PKT_END.
enum {
    PKT_END = 0,
    PKT_INT = 1,
    PKT_CHAR = 2,
    PKT_DATA = 3,
    PKT_STR = 4,
    PKT_BIGNUM = 5,
    PKT_NOBLANK = 6,
    PKT_PASSWORD = 7,
    PKT_DATABLANK = 8
};
