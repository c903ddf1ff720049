// Big- and little-endian loads and stores.
#pragma once

#include <cstdint>

constexpr inline uint32_t get_u32_be(const unsigned char* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
constexpr inline void put_u32_be(unsigned char* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}
constexpr inline uint32_t get_u32_le(const unsigned char* p) {
    return (uint32_t(p[3]) << 24) | (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
}
constexpr inline void put_u32_le(unsigned char* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}
constexpr inline uint64_t get_u64_be(const unsigned char* p) {
    return (uint64_t(get_u32_be(p)) << 32) | get_u32_be(p + 4);
}
constexpr inline void put_u64_be(unsigned char* p, uint64_t v) {
    put_u32_be(p, uint32_t(v >> 32));
    put_u32_be(p + 4, uint32_t(v));
}
constexpr inline uint32_t rol32(uint32_t x, int n) {
    return (x << n) | (x >> (32 - n));
}
constexpr inline uint32_t ror32(uint32_t x, int n) {
    return (x >> n) | (x << (32 - n));
}
constexpr inline uint64_t ror64(uint64_t x, int n) {
    return (x >> n) | (x << (64 - n));
}
