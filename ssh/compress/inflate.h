// The decompressor of SSH "zlib" packets: one RFC 1950/1951 stream per
// direction, fed packet by packet, each call giving that packet's bytes.
#pragma once

struct inflate_ctx;

// Output of one packet is bounded, by default to SSH-1's 256 KiB.
inflate_ctx* sshcomp_decompress_new();
// SSH-2 sets its packet layer's 35000 bytes; more output fails the packet.
void sshcomp_decompress_set_limit(void* ctx, int bytes);
void sshcomp_decompress_free(void* ctx);
// 1 on success with *out a new buffer of *outlen bytes; 0 on a stream error.
int sshcomp_decompress(void* ctx, unsigned char* data, int len, unsigned char** out, int* outlen);
