// The decompressor of SSH "zlib" packets: one RFC 1950/1951 stream per
// direction, fed packet by packet, each call giving that packet's bytes.
#pragma once

struct inflate_ctx;

inflate_ctx* sshcomp_decompress_new();
void sshcomp_decompress_free(void* ctx);
// 1 on success with *out a new buffer of *outlen bytes; 0 on a stream error.
int sshcomp_decompress(void* ctx, unsigned char* data, int len, unsigned char** out, int* outlen);
