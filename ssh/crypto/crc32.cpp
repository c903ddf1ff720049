#include "ssh/crypto/crc32.h"

namespace {

struct Table {
    uint32_t t[256];
};

constexpr Table make_table() {
    Table table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table.t[i] = c;
    }
    return table;
}

constexpr Table kTable = make_table();

} // namespace

uint32_t crc32_update(uint32_t crc, const void* data, size_t len) {
    const auto* p = static_cast<const unsigned char*>(data);
    while (len--)
        crc = kTable.t[(crc ^ *p++) & 0xff] ^ (crc >> 8);
    return crc;
}
