// The compressor's corpus: streams of packets, each a list of payloads, some
// sent uncompressed. The inputs are generated here (the text is read from
// corpus/text.txt), so that the corpus is small and its outputs are fixed by
// their digests.
#pragma once

#include "ssh/compress/deflate.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <openssl/evp.h>
#include <string>
#include <vector>

namespace compress_corpus {

struct Packet {
    std::string payload;
    bool stored = false; // sent after sshcomp_compress_disable
};

struct Case {
    const char* name;
    std::vector<Packet> packets;
};

inline std::string Random(size_t n, uint64_t seed) {
    std::string s(n, '\0');
    for (char& c : s) {
        seed ^= seed << 13, seed ^= seed >> 7, seed ^= seed << 17;
        c = static_cast<char>(seed >> 24);
    }
    return s;
}

// Runs of one byte, short repeats and copies overlapping themselves: matches
// at distances 1 and 2, longer than 258, ending next to packet boundaries.
inline std::string Runs(size_t n) {
    std::string s;
    for (unsigned i = 0; s.size() < n; ++i) {
        s.append(1 + (i * 37) % 1000, static_cast<char>('a' + i % 3));
        for (unsigned k = 0; k < 1 + i % 50; ++k)
            s += "ab";
        s += Random(i % 7, i + 1);
    }
    s.resize(n);
    return s;
}

// Cuts data into packets whose sizes go round `sizes`.
inline std::vector<Packet> Cut(const std::string& data, const std::vector<size_t>& sizes) {
    std::vector<Packet> out;
    for (size_t at = 0, k = 0; at < data.size(); ++k) {
        size_t n = std::min(sizes[k % sizes.size()], data.size() - at);
        out.push_back({data.substr(at, n)});
        at += n;
    }
    return out;
}

inline std::vector<Case> Cases(const std::string& text_path) {
    std::ifstream f(text_path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::string text3 = text + text + text; // beyond the window, with far matches
    std::vector<Case> cases;
    cases.push_back({"text in packets of 16 KiB", Cut(text3, {16384})});
    cases.push_back({"text in packets of every size", Cut(text3, {1, 2, 3, 700, 16384, 5, 4096})});
    cases.push_back({"random bytes", Cut(Random(98304, 0x9E3779B97F4A7C15ull), {16384})});
    cases.push_back({"runs", Cut(Runs(81920), {1, 2, 3, 258, 259, 260, 261, 516, 1000, 16384})});
    std::vector<Packet> mixed = Cut(text + Random(40000, 7) + text, {3000, 35000, 1, 9000});
    for (size_t i = 2; i < mixed.size(); i += 3)
        mixed[i].stored = true;
    mixed.insert(mixed.begin() + 1, {Random(70000, 11), true}); // two stored blocks
    mixed.push_back({"", false});
    mixed.push_back({text.substr(0, 100), false});
    cases.push_back({"stored packets between compressed ones", mixed});
    std::vector<Packet> first_stored = Cut(text, {16384});
    first_stored[0].stored = true;
    cases.push_back({"first packet stored", first_stored});
    return cases;
}

// SHA-256 of every packet's output in turn, each after its length in four
// bytes, so that the split between packets counts too.
inline std::string Digest(const Case& c) {
    void* d = sshcomp_compress_new();
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    EVP_DigestInit_ex(md, EVP_sha256(), nullptr);
    for (const Packet& p : c.packets) {
        if (p.stored) sshcomp_compress_disable(d);
        std::string copy = p.payload;
        unsigned char* out = nullptr;
        int len = 0;
        sshcomp_compress(d, reinterpret_cast<unsigned char*>(copy.data()),
                         static_cast<int>(copy.size()), &out, &len);
        unsigned char n[4] = {
            static_cast<unsigned char>(len >> 24), static_cast<unsigned char>(len >> 16),
            static_cast<unsigned char>(len >> 8), static_cast<unsigned char>(len)};
        EVP_DigestUpdate(md, n, 4);
        EVP_DigestUpdate(md, out, static_cast<size_t>(len));
        std::free(out);
    }
    unsigned char h[32];
    EVP_DigestFinal_ex(md, h, nullptr);
    EVP_MD_CTX_free(md);
    sshcomp_compress_free(d);
    static const char hex[] = "0123456789abcdef";
    std::string s;
    for (unsigned char b : h)
        s += hex[b >> 4], s += hex[b & 15];
    return s;
}

} // namespace compress_corpus
