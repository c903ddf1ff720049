// Package extraction (a compressed, masked .pcg of one big file into a
// device root) against plain zlib inflate plus a file write of the same
// blocks read from the same file, for packages of 16 MiB and 200 MiB of
// mixed text and random content. peak_rss_kib is the resident peak while
// the benchmark runs.
#include "enrol/packages/package_file.h"

#include "ce/testing/fresh_device.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

struct Package {
    std::vector<std::pair<long, WORD>> stored; // masked compressed blocks in the file
    std::filesystem::path host;
    size_t bytes = 0;
};

void Be32(std::string& out, DWORD v) {
    for (int s = 24; s >= 0; s -= 8)
        out += char(v >> s);
}
void Be16(std::string& out, WORD v) {
    out += char(v >> 8);
    out += char(v);
}
void Text(std::string& out, const std::u16string& s) {
    Be32(out, DWORD((s.size() + 1) * 2));
    for (char16_t c : s) {
        out += char(c & 0xFF);
        out += char(c >> 8);
    }
    out += std::string(2, '\0');
}

// Alternating blocks of text and of random bytes.
std::vector<BYTE> Content(size_t n, unsigned seed) {
    std::vector<BYTE> data;
    data.reserve(n);
    unsigned x = seed;
    while (data.size() < n) {
        x = x * 1103515245u + 12345u;
        if ((data.size() / kPackageBlockSize) % 2 == 0) {
            std::string line = "line " + std::to_string(x % 10000) + " of the package\n";
            data.insert(data.end(), line.begin(), line.end());
        } else {
            data.push_back(BYTE(x >> 24));
        }
    }
    data.resize(n);
    return data;
}

Package& Build(ce::testing::FreshDevice& device, size_t mib) {
    static std::map<size_t, Package> built;
    Package& p = built[mib];
    if (!p.stored.empty()) return p;
    p.bytes = mib << 20;
    std::string table, blocks;
    DWORD count = 0;
    for (size_t at = 0; at <= p.bytes; at += kPackageBlockSize) {
        size_t n = std::min<size_t>(kPackageBlockSize, p.bytes - at);
        std::vector<BYTE> plain = Content(n, unsigned(at));
        uLongf length = compressBound(uLong(n));
        std::vector<BYTE> packed(length);
        compress2(packed.data(), &length, plain.data(), uLong(n), Z_DEFAULT_COMPRESSION);
        packed.resize(length);
        for (BYTE& b : packed)
            b ^= kPackageMask;
        Be32(table, DWORD(blocks.size()));
        Be16(table, WORD(packed.size()));
        Be16(table, 0);
        Text(table, count == 0 ? u"\\out\\big.bin" : u"*\\");
        if (count == 0) Be16(table, 0);
        blocks.append(reinterpret_cast<const char*>(packed.data()), packed.size());
        p.stored.emplace_back(long(blocks.size() - packed.size()), WORD(packed.size()));
        ++count;
        if (n < kPackageBlockSize) break;
    }
    std::string header;
    std::string list =
        "packname=Big;wrapver=1;buildver=0;verstr=1;numpacks=" + std::to_string(count);
    Text(header, std::u16string(list.begin(), list.end()));
    header += table;
    uLongf length = compressBound(uLong(header.size()));
    std::vector<BYTE> packedHeader(length);
    compress2(packedHeader.data(), &length, reinterpret_cast<const BYTE*>(header.data()),
              uLong(header.size()), Z_DEFAULT_COMPRESSION);
    std::string file;
    file += char(1);
    file += char(3);
    Be16(file, WORD(header.size()));
    Be16(file, WORD(length));
    file.append(reinterpret_cast<const char*>(packedHeader.data()), length);
    file += blocks;
    std::filesystem::create_directories(device.Fs() / "temp");
    p.host = device.Fs() / "temp" / ("big" + std::to_string(mib) + ".pcg");
    std::ofstream(p.host, std::ios::binary) << file;
    for (auto& block : p.stored)
        block.first += long(6 + length);
    return p;
}

ce::testing::FreshDevice& Device() {
    static ce::testing::FreshDevice device;
    return device;
}

// The peak resident size is measured from here on (Linux: "5" into
// clear_refs resets VmHWM), so the package's building does not count.
void ResetPeak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

double PeakKib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6));
    return 0;
}

void Report(benchmark::State& state, size_t bytes) {
    state.counters["peak_rss_kib"] = PeakKib();
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

void BM_ExtractPackage(benchmark::State& state) {
    Package& p = Build(Device(), size_t(state.range(0)));
    std::string n = std::to_string(state.range(0));
    std::u16string path = u"\\temp\\big" + std::u16string(n.begin(), n.end()) + u".pcg";
    ResetPeak();
    for (auto _ : state) {
        CPackageFile reader(nullptr);
        if (reader.ExtractFile(path.c_str(), u"\\", u"", nullptr) != 0)
            state.SkipWithError("extraction failed");
    }
    Report(state, p.bytes);
}

void BM_PlainInflateAndWrite(benchmark::State& state) {
    Package& p = Build(Device(), size_t(state.range(0)));
    std::filesystem::path out = Device().Fs() / "out" / "plain.bin";
    std::filesystem::create_directories(out.parent_path());
    std::vector<BYTE> block(kPackageBlockSize), read;
    ResetPeak();
    for (auto _ : state) {
        FILE* f = std::fopen(out.c_str(), "wb");
        FILE* in = std::fopen(p.host.c_str(), "rb");
        for (const auto& [offset, size] : p.stored) {
            read.resize(size);
            std::fseek(in, offset, SEEK_SET);
            if (std::fread(read.data(), 1, size, in) != size) state.SkipWithError("short read");
            for (BYTE& b : read)
                b ^= kPackageMask;
            uLongf length = kPackageBlockSize;
            uncompress(block.data(), &length, read.data(), uLong(read.size()));
            std::fwrite(block.data(), 1, length, f);
        }
        std::fclose(in);
        std::fclose(f);
    }
    Report(state, p.bytes);
}

BENCHMARK(BM_ExtractPackage)->Arg(16)->Arg(200)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainInflateAndWrite)->Arg(16)->Arg(200)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
