#include "ssh/noise.h"
#include "ssh/random_pool.h"

#include <cstring>

void noise_system_time(unsigned char out[16]) {
    std::memset(out, 0, 16);
}
void noise_write_seed_file(const unsigned char*, int) {}
void noise_collect_light(uint32_t) {}
void noise_collect_periodic() {}
void noise_collect_bulk() {}
const char* random_seed_path() {
    return "";
}
