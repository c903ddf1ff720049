// The process-wide random pool: every random byte of the SSH client comes
// from here. Fed with noise from the system and a seed file carried between
// runs; mixed with the SHA-1 compression function.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int kPoolSize = 1200;
constexpr int kSeedSize = 600;

struct random_pool {
    unsigned char pool[kPoolSize];
    int poolpos;
    uint32_t incoming[5];
    unsigned char incomingb[64];
    int incomingpos;
    int stir_pending; // guards against stirring from inside a stir
    int users;        // live sessions using the pool; noise is taken only above 0
};

extern random_pool g_pool;

int pool_random_byte();
void pool_add_noise(const void* data, int length);
void pool_add_bulk_noise(const void* data, int length);
void pool_stir();

// Session start and end: the first user zeroes and seeds the pool.
void random_pool_session_start();
void random_pool_session_end();

void noise_collect_light(uint32_t value);
void noise_collect_periodic();
void noise_collect_bulk();
void pool_noise_timer(void* ctx, uint32_t tick);
void pool_save_seed();

// The seed file's path, looked up once for the process.
const char* random_seed_path();

// The periodic noise timer is armed through the scheduler set here; with none
// set there is no periodic noise.
using pool_timer_scheduler = uint32_t (*)(int milliseconds, void (*fn)(void*, uint32_t), void* ctx);
void random_pool_set_timer_scheduler(pool_timer_scheduler scheduler);
