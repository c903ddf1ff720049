// The decompressor on one stream fed in packet splits drawn from the input's
// first byte, each packet's output in a new buffer, checked against the same
// stream fed one byte at a time into the context's kept buffer: how a stream
// is split must change neither its bytes nor where it fails.
#include "ssh/compress/inflate.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr int kNoLimit = 64 << 20;
// A run stops after the packet that brings its output to this much: the
// window and a quarter of it again, so the history wraps and matches reach
// back across the wrap; twice the window only copied more. A packet of
// under 100 bytes expands to at most about 100 KiB, the whole input to
// megabytes, which cost tens of times the decoding of its bits.
constexpr size_t kEnough = 40 << 10;

// The bytes decoded before the stream failed (or all, or the first
// kEnough and the rest of that packet) into got, and whether it failed.
// got is the caller's for the process: its room, once grown, serves every
// input instead of growing again by doubling for each run.
void Decode(const std::vector<unsigned char>& in, unsigned seed, bool bytewise, bool* failed,
            std::string& got) {
    void* z = sshcomp_decompress_new();
    sshcomp_decompress_set_limit(z, kNoLimit);
    got.clear();
    *failed = false;
    unsigned step = seed % 97 + 1;
    size_t at = 0;
    // Each packet in a block of its own size, so that a read past its end
    // is caught; the byte-wise run's packets are all one byte and share one.
    std::vector<unsigned char> one(1);
    while (at < in.size() && got.size() < kEnough) {
        size_t n = bytewise ? 1 : in.size() - at < step ? in.size() - at : step;
        std::vector<unsigned char> split;
        if (bytewise)
            one[0] = in[at];
        else
            split.assign(in.begin() + static_cast<long>(at),
                         in.begin() + static_cast<long>(at + n));
        int ok, outlen = 0;
        if (bytewise) {
            // Into the context's kept buffer: a new one for each byte's few
            // bytes of output cost more than their decoding.
            const unsigned char* out = nullptr;
            ok = sshcomp_decompress_kept(z, one.data(), 1, &out, &outlen);
            if (ok && outlen)
                got.append(reinterpret_cast<const char*>(out), static_cast<size_t>(outlen));
        } else {
            unsigned char* out = nullptr;
            ok = sshcomp_decompress(z, split.data(), static_cast<int>(n), &out, &outlen);
            if (ok) got.append(reinterpret_cast<char*>(out), static_cast<size_t>(outlen));
            std::free(out);
        }
        if (!ok) {
            *failed = true;
            break;
        }
        at += n;
        step = (step * 13 + 7) % 89; // 0 too: an empty packet
    }
    sshcomp_decompress_free(z);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 4096) return 0;
    std::vector<unsigned char> in(data + 1, data + size);
    bool split_failed, byte_failed;
    static std::string& split = *new std::string;
    static std::string& bytes = *new std::string;
    Decode(in, data[0], false, &split_failed, split);
    Decode(in, data[0], true, &byte_failed, bytes);
    bool split_cut = split.size() >= kEnough, byte_cut = bytes.size() >= kEnough;
    if (!split_cut && !byte_cut) {
        if (split_failed != byte_failed) std::abort();
        // A failing packet's own bytes are lost, so the split run may stop earlier.
        if (split_failed ? bytes.compare(0, split.size(), split) != 0 : split != bytes)
            std::abort();
        return 0;
    }
    // Cut short: the runs agree as far as both went, and the byte-wise run,
    // which loses no output to a failing packet, is never the one behind,
    // unless the split run failed before it reached kEnough.
    size_t common = split.size() < bytes.size() ? split.size() : bytes.size();
    if (split.compare(0, common, bytes, 0, common) != 0) std::abort();
    if (!byte_cut || (!split_cut && !split_failed)) std::abort();
    return 0;
}
