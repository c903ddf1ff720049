// The decompressor on one stream fed in packet splits that come from the
// input's first byte.
#include "ssh/compress/inflate.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    void* z = sshcomp_decompress_new();
    std::vector<unsigned char> in(data + 1, data + size);
    unsigned step = data[0] % 97 + 1;
    size_t at = 0;
    while (at < in.size()) {
        size_t n = in.size() - at < step ? in.size() - at : step;
        unsigned char* out = nullptr;
        int outlen = 0;
        int ok = sshcomp_decompress(z, in.data() + at, static_cast<int>(n), &out, &outlen);
        std::free(out);
        if (!ok) break;
        at += n;
        step = step * 13 % 89 + 1;
    }
    sshcomp_decompress_free(z);
    return 0;
}
