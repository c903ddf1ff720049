#include "ssh/crypto/crcda.h"

#include "ssh/base/byte_order.h"
#include "ssh/crypto/crc32.h"
#include "ssh/base/memory.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr uint32_t kBlock = 8;
constexpr uint32_t kInitialSize = 4096;
constexpr uint32_t kSmallBlocks = 7; // bodies of at most 56 bytes
constexpr uint16_t kEmpty = 0xFFFF;
constexpr uint32_t kMaxBlocks = 0xFFFD; // block numbers must stay below the markers

bool same(const unsigned char* a, const unsigned char* b) {
    return std::memcmp(a, b, kBlock) == 0;
}

} // namespace

crcda_ctx* crcda_make_context() {
    return static_cast<crcda_ctx*>(checked_calloc(1, sizeof(crcda_ctx)));
}

void crcda_free_context(crcda_ctx* ctx) {
    if (!ctx) return;
    std::free(ctx->table);
    std::free(ctx);
}

int crcda_check_block(const unsigned char* repeated, const unsigned char* body, uint32_t len) {
    static const unsigned char one[4] = {1, 0, 0, 0}; // the value 1 as the device stores it
    static const unsigned char zero[4] = {0, 0, 0, 0};
    uint32_t crc = 0;
    for (uint32_t off = 0; off + kBlock <= len; off += kBlock) {
        crc = crc32_update(crc, same(repeated, body + off) ? one : zero, 4);
        crc = crc32_update(crc, zero, 4);
    }
    return crc == 0;
}

int crcda_detect(crcda_ctx* ctx, const unsigned char* body, uint32_t len) {
    uint32_t blocks = len / kBlock;
    if (blocks > kMaxBlocks) return 1; // no SSH-1 peer sends this much in one packet
    if (blocks <= kSmallBlocks) {
        for (uint32_t i = 0; i < blocks; ++i)
            for (uint32_t j = 0; j < i; ++j)
                if (same(body + i * kBlock, body + j * kBlock)) {
                    if (crcda_check_block(body + i * kBlock, body, len)) return 1;
                    break;
                }
        return 0;
    }
    uint32_t size = kInitialSize;
    while (size < blocks + blocks / 2)
        size *= 4;
    if (size > ctx->size) {
        std::free(ctx->table);
        ctx->table = static_cast<uint16_t*>(checked_calloc(size, sizeof(uint16_t)));
        ctx->size = size;
    }
    size = ctx->size;
    uint16_t* table = ctx->table;
    std::memset(table, 0xFF, size * sizeof(uint16_t));
    for (uint32_t i = 0; i < blocks; ++i) {
        const unsigned char* blk = body + i * kBlock;
        uint32_t idx = get_u32_be(blk) & (size - 1);
        bool checked = false;
        for (; table[idx] != kEmpty; idx = (idx + 1) & (size - 1)) {
            if (!checked && same(blk, body + table[idx] * kBlock)) {
                if (crcda_check_block(blk, body, len)) return 1;
                checked = true;
            }
        }
        table[idx] = static_cast<uint16_t>(i);
    }
    return 0;
}
