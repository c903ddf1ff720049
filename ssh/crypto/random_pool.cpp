#include "ssh/crypto/random_pool.h"

#include "ssh/base/fatal.h"
#include "ssh/base/memory.h"
#include "ssh/crypto/noise.h"
#include "ssh/crypto/sha.h"

#include <cstring>

random_pool g_pool;

namespace {

constexpr int kPeriodicMs = 300000;

pool_timer_scheduler g_scheduler = nullptr;
uint32_t g_noise_due = 0;

void compress(uint32_t key[5], const unsigned char* block) {
    sha1_transform(key, block);
}

void mix_incoming_block() {
    random_pool& p = g_pool;
    compress(p.incoming, p.incomingb);
    for (int i = 0; i < 20; ++i) {
        // A byte taken last may have left the position at the pool's end.
        if (p.poolpos >= kPoolSize) p.poolpos = 0;
        p.pool[p.poolpos++] ^= p.incomingb[i];
        if (p.poolpos >= kPoolSize) p.poolpos = 0;
    }
    if (p.poolpos <= 20) pool_stir(); // the position wrapped
}

void add_noise_always(const void* data, int length) {
    random_pool& p = g_pool;
    const auto* src = static_cast<const unsigned char*>(data);
    while (length >= 64 - p.incomingpos) {
        int n = 64 - p.incomingpos;
        std::memcpy(p.incomingb + p.incomingpos, src, n);
        src += n;
        length -= n;
        p.incomingpos = 0;
        mix_incoming_block();
    }
    if (length > 0) std::memcpy(p.incomingb + p.incomingpos, src, length);
    p.incomingpos += length;
}

} // namespace

void pool_stir() {
    random_pool& p = g_pool;
    if (p.stir_pending) return;
    p.stir_pending = 1;
    unsigned char now[16];
    noise_system_time(now);
    add_noise_always(now, sizeof now);
    static const unsigned char zeros[8] = {};
    add_noise_always(zeros, sizeof zeros);
    compress(p.incoming, p.incomingb);
    p.incomingpos = 0;
    uint32_t key[5];
    std::memcpy(key, p.incoming, sizeof key);
    unsigned char block[64];
    for (int round = 0; round < 2; ++round) {
        std::memcpy(block, p.pool, 64);
        for (int i = kPoolSize - 20; i >= 0; i -= 20) {
            uint32_t piece[5];
            std::memcpy(piece, p.pool + i, 20);
            for (int k = 0; k < 5; ++k)
                key[k] ^= piece[k];
            compress(key, block);
            std::memcpy(p.pool + i, key, 20);
        }
    }
    compress(key, block);
    std::memcpy(p.incoming, key, sizeof key);
    p.poolpos = 20;
    smemclr(key, sizeof key);
    smemclr(block, sizeof block);
    p.stir_pending = 0;
}

void pool_add_noise(const void* data, int length) {
    if (g_pool.users <= 0) return;
    add_noise_always(data, length);
}

void pool_add_bulk_noise(const void* data, int length) {
    random_pool& p = g_pool;
    const auto* src = static_cast<const unsigned char*>(data);
    while (length >= kPoolSize - p.poolpos) {
        int n = kPoolSize - p.poolpos;
        for (int i = 0; i < n; ++i)
            p.pool[p.poolpos + i] ^= src[i];
        src += n;
        length -= n;
        pool_stir();
        p.poolpos = 0;
    }
    for (int i = 0; i < length; ++i)
        p.pool[i] ^= src[i];
    p.poolpos = length;
}

int pool_random_byte() {
    random_pool& p = g_pool;
    if (p.poolpos >= kPoolSize) pool_stir();
    return p.pool[p.poolpos++];
}

void random_pool_set_timer_scheduler(pool_timer_scheduler scheduler) {
    g_scheduler = scheduler;
}

void random_pool_session_start() {
    if (g_pool.users > 0) {
        ++g_pool.users;
        return;
    }
    smemclr(&g_pool, sizeof g_pool);
    // In use from here on, so that the noise of the seeding itself counts and
    // the fresh seed file gets written.
    g_pool.users = 1;
    fatal_add_cleanup(pool_save_seed);
    noise_collect_bulk();
    pool_stir();
    if (g_scheduler) g_noise_due = g_scheduler(kPeriodicMs, pool_noise_timer, &g_pool);
}

void random_pool_session_end() {
    if (g_pool.users > 0) --g_pool.users;
}

void pool_noise_timer(void* ctx, uint32_t tick) {
    if (g_pool.users <= 0 || static_cast<int32_t>(tick - g_noise_due) < 0) return;
    noise_collect_periodic();
    if (g_scheduler) g_noise_due = g_scheduler(kPeriodicMs, pool_noise_timer, ctx);
}

void pool_save_seed() {
    if (g_pool.users <= 0) return;
    unsigned char seed[kSeedSize];
    pool_stir();
    std::memcpy(seed, g_pool.pool + g_pool.poolpos, kSeedSize);
    pool_stir();
    noise_write_seed_file(seed, kSeedSize);
    smemclr(seed, sizeof seed);
}
