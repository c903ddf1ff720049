// The decompressor on one stream fed in packet splits drawn from the input's
// first byte, checked against the same stream fed one byte at a time: how a
// stream is split must change neither its bytes nor where it fails.
#include "ssh/compress/inflate.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr int kNoLimit = 64 << 20;

// The bytes decoded before the stream failed (or all), and whether it did.
std::string Decode(const std::vector<unsigned char>& in, unsigned seed, bool bytewise,
                   bool* failed) {
    void* z = sshcomp_decompress_new();
    sshcomp_decompress_set_limit(z, kNoLimit);
    std::string got;
    *failed = false;
    unsigned step = seed % 97 + 1;
    size_t at = 0;
    while (at < in.size()) {
        size_t n = bytewise ? 1 : in.size() - at < step ? in.size() - at : step;
        std::vector<unsigned char> packet(in.begin() + static_cast<long>(at),
                                          in.begin() + static_cast<long>(at + n));
        unsigned char* out = nullptr;
        int outlen = 0;
        int ok = sshcomp_decompress(z, packet.data(), static_cast<int>(n), &out, &outlen);
        if (ok) got.append(reinterpret_cast<char*>(out), static_cast<size_t>(outlen));
        std::free(out);
        if (!ok) {
            *failed = true;
            break;
        }
        at += n;
        step = (step * 13 + 7) % 89; // 0 too: an empty packet
    }
    sshcomp_decompress_free(z);
    return got;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 4096) return 0;
    std::vector<unsigned char> in(data + 1, data + size);
    bool split_failed, byte_failed;
    std::string split = Decode(in, data[0], false, &split_failed);
    std::string bytes = Decode(in, data[0], true, &byte_failed);
    if (split_failed != byte_failed) std::abort();
    // A failing packet's own bytes are lost, so the split run may stop earlier.
    if (split_failed ? bytes.compare(0, split.size(), split) != 0 : split != bytes) std::abort();
    return 0;
}
