// The system's side of the random pool: the noise sources and the seed file.
#pragma once

#include <cstdint>

// The current system time as a 16-byte record.
void noise_system_time(unsigned char out[16]);
// Creates or truncates the seed file and writes the bytes; failures are skipped.
void noise_write_seed_file(const unsigned char* seed, int length);
