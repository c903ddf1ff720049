// The ".tzb" block reader on arbitrary file contents (in memory: the file
// calls around it are the platform's).
#include "comm/wire/compression.h"
#include "comm/testing/fuzz_root.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    UseFuzzDeviceRoot();
    size_t pos = 0, written = 0;
    auto read = [&](void* buffer, DWORD n) -> long {
        size_t k = n < size - pos ? n : size - pos;
        std::memcpy(buffer, data + pos, k);
        pos += k;
        return long(k);
    };
    auto write = [&](const void*, DWORD n) {
        written += n;
        return true;
    };
    UncompressBlocks(read, write, u"\\in.tzb", u"\\out.bin");
    return 0;
}
