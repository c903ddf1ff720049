#include "ssh/compress/zlib_desc.h"

#include "ssh/compress/deflate.h"
#include "ssh/compress/inflate.h"

namespace {

constexpr int kSsh2MaxPacket = 35000;

void* compress_new() {
    return sshcomp_compress_new();
}

void* decompress_new() {
    inflate_ctx* z = sshcomp_decompress_new();
    sshcomp_decompress_set_limit(z, kSsh2MaxPacket);
    return z;
}

} // namespace

const compress_desc ssh_zlib = {
    "zlib",
    compress_new,
    sshcomp_compress_free,
    sshcomp_compress,
    decompress_new,
    sshcomp_decompress_free,
    sshcomp_decompress,
    sshcomp_compress_disable,
    "zlib (RFC1950)",
};
