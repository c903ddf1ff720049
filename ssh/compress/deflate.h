// The compressor of SSH "zlib" packets: one RFC 1950/1951 stream per
// direction, each packet's part ending on a flush so that the peer can
// decode every byte of it at once.
#pragma once

struct deflate_ctx;

deflate_ctx* sshcomp_compress_new();
void sshcomp_compress_free(void* ctx);
// One packet in, that packet's part of the stream out in a new buffer (to be
// freed with free()); always succeeds.
int sshcomp_compress(void* ctx, unsigned char* data, int len, unsigned char** out, int* outlen);
// The next packet goes out in stored blocks; returns the most bytes that
// adds to a packet of up to 65535 bytes.
int sshcomp_compress_disable(void* ctx);
