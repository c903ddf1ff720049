// What message 33 carries: the root certificate's hexadecimal text and the
// agent certificate's two length-prefixed blocks.
#include "enrol/connection/binary_data.h"

#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<WCHAR> text(size / 2 + 1, 0);
    std::memcpy(text.data(), data, (size / 2) * 2);
    std::vector<BYTE> der;
    DecodeRootCertText(text.data(), size / 2, der);
    MB block, certificate, key;
    block.Append(data, int(size));
    SplitAgentCertificateBlocks(block, certificate, key);
    return 0;
}
