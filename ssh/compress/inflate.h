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
// The same decoding into a buffer the context keeps from packet to packet:
// *out holds the packet's *outlen bytes until the next call or the free
// (none when it gave no byte yet), so that a caller which copies them at
// once costs no allocation a packet; sshcomp_decompress drops that buffer.
int sshcomp_decompress_kept(void* ctx, const unsigned char* data, int len,
                            const unsigned char** out, int* outlen);
