// LZ77 over a 32 KiB window carried from packet to packet: each packet's
// bytes become literals and back-references into everything sent before.
#pragma once

struct lz77_ctx;

// Where the found literals and matches go, in stream order. A match's length
// is at least 3 and has no upper bound (the deflate layer splits it); its
// distance is 1 to 32768.
struct lz77_output {
    void* ctx;
    void (*literal)(void* ctx, unsigned char c);
    void (*match)(void* ctx, int distance, int length);
};

lz77_ctx* lz77_new();
void lz77_free(lz77_ctx* z);
// Finds the matches of one packet and enters its bytes into the window.
void lz77_compress(lz77_ctx* z, const unsigned char* data, int len, const lz77_output& out);
// Enters bytes sent without matching (stored blocks) into the window, so
// later packets may refer to them.
void lz77_enter(lz77_ctx* z, const unsigned char* data, int len);
