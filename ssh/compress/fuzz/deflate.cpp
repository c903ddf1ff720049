// The compressor and decompressor round trip: the input cut into packets by
// its own bytes, some of them sent uncompressed, must come back unchanged
// packet by packet.
#include "ssh/compress/deflate.h"
#include "ssh/compress/inflate.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Packets an input gives the round trip. Each packet costs its flush (two
// block ends and headers, a buffer each way) whatever its length, and the
// fuzzer grows inputs of hundreds of empty or one-byte packets for the
// counts of edges already run: after a few, more only repeat the same bit
// offsets, stored blocks and matches across packets.
constexpr int kMaxPackets = 32;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    void* c = sshcomp_compress_new();
    void* z = sshcomp_decompress_new();
    size_t at = 0;
    for (int packets = 0; at < size && packets < kMaxPackets; ++packets) {
        // A control byte: the packet's length (0 to 127, times 1 or 64) and
        // whether it goes uncompressed.
        unsigned ctl = data[at++];
        size_t n = (ctl & 0x7F) * (ctl & 0x80 ? 64u : 1u);
        if (n > size - at) n = size - at;
        if (ctl % 5 == 0) sshcomp_compress_disable(c);
        std::vector<unsigned char> packet(data + at, data + at + n);
        unsigned char* packed = nullptr;
        const unsigned char* out = nullptr;
        int plen = 0, olen = 0;
        sshcomp_compress(c, packet.data(), static_cast<int>(n), &packed, &plen);
        // The decompressor's kept buffer: the round trip only compares the
        // bytes, and the fuzz target of the decompressor also runs the call
        // that hands out a new buffer for each packet.
        if (!sshcomp_decompress_kept(z, packed, plen, &out, &olen) || olen != static_cast<int>(n) ||
            (n && std::memcmp(out, data + at, n) != 0))
            std::abort();
        std::free(packed);
        at += n;
    }
    sshcomp_compress_free(c);
    sshcomp_decompress_free(z);
    return 0;
}
