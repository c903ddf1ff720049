// CRC-32 of SSH-1 packets: the IEEE polynomial, reflected, initial value 0,
// no final inversion.
#pragma once

#include <cstddef>
#include <cstdint>

uint32_t crc32_update(uint32_t crc, const void* data, size_t len);
inline uint32_t crc32_compute(const void* data, size_t len) {
    return crc32_update(0, data, len);
}
