// The ".tzb" block reader on arbitrary file contents (in memory: the file
// calls around it are the platform's). Contents that read are written as a
// block file by the file writer, and that file must read back to the same
// contents (read(write(p)) = p; the blocks themselves need not match, since
// any zlib stream reads).
#include "comm/wire/compression.h"
#include "platform/testing/fuzz_device.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

bool ReadBlocks(const std::vector<BYTE>& file, std::vector<BYTE>& plain) {
    size_t pos = 0;
    auto read = [&](void* buffer, DWORD n) -> long {
        size_t k = n < file.size() - pos ? n : file.size() - pos;
        if (k) std::memcpy(buffer, file.data() + pos, k);
        pos += k;
        return long(k);
    };
    auto write = [&](const void* bytes, DWORD n) {
        const BYTE* b = static_cast<const BYTE*>(bytes);
        plain.insert(plain.end(), b, b + n);
        return true;
    };
    return UncompressBlocks(read, write, u"\\in.tzb", u"\\out.bin");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    platform_testing::UseFuzzDevice();
    std::vector<BYTE> plain;
    if (!ReadBlocks(std::vector<BYTE>(data, data + size), plain)) return 0;

    static const std::string fs = platform_testing::FuzzDeviceFs().string() + "/";
    std::ofstream(fs + "plain.bin", std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(plain.data()), std::streamsize(plain.size()));
    if (!CompressFile(u"\\plain.bin", u"\\plain.tzb")) __builtin_trap();
    std::ifstream packed(fs + "plain.tzb", std::ios::binary);
    std::vector<BYTE> file((std::istreambuf_iterator<char>(packed)),
                           std::istreambuf_iterator<char>());
    std::vector<BYTE> back;
    if (!ReadBlocks(file, back) || back != plain) __builtin_trap();
    return 0;
}
