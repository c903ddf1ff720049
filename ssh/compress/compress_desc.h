// The packet compressor's descriptor: one stream per direction.
#pragma once

struct compress_desc {
    const char* name;
    void* (*compress_new)();
    void (*compress_free)(void* ctx);
    // One packet in, that packet's part of the stream out (a new buffer).
    int (*compress)(void* ctx, unsigned char* data, int len, unsigned char** out, int* outlen);
    void* (*decompress_new)();
    void (*decompress_free)(void* ctx);
    // 1 on success, 0 on a stream error.
    int (*decompress)(void* ctx, unsigned char* data, int len, unsigned char** out, int* outlen);
    // The next packet goes out uncompressed; returns the bytes that adds at most.
    int (*disable)(void* ctx);
    const char* text_name;
};
