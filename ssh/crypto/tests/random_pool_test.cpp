// The random pool: mixing, stirring, the seed file and the noise sources.
#include "ssh/crypto/random_pool.h"
#include "ssh/crypto/sha.h"

#include "ce/testing/fresh_device.h"
#include "ce/ce.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// A fresh pool record in use by one session, without the system's noise.
void ZeroPoolInUse() {
    std::memset(&g_pool, 0, sizeof g_pool);
    g_pool.users = 1;
}

std::vector<unsigned char> FileBytes(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

void SetSeedPath(const std::u16string& path) {
    HKEY key;
    DWORD disp;
    ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, u"Software\\KestrelWorks\\Vireo", 0, nullptr, 0,
                             KEY_ALL_ACCESS, nullptr, &key, &disp),
              0);
    RegSetValueEx(key, u"RandSeedFile", 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                  static_cast<DWORD>((path.size() + 1) * 2));
    RegCloseKey(key);
}

} // namespace

TEST(RandomPool, SixtyFourBytesOfNoiseMixOneCompressedBlock) {
    ZeroPoolInUse();
    g_pool.poolpos = 100;
    unsigned char noise[64];
    for (int i = 0; i < 64; ++i)
        noise[i] = static_cast<unsigned char>(i + 1);
    uint32_t expect[5] = {};
    sha1_transform(expect, noise);
    pool_add_noise(noise, 63);
    EXPECT_EQ(g_pool.incomingpos, 63);
    EXPECT_EQ(g_pool.poolpos, 100);
    pool_add_noise(noise + 63, 1);
    EXPECT_EQ(g_pool.incomingpos, 0);
    EXPECT_EQ(g_pool.poolpos, 120);
    EXPECT_EQ(std::memcmp(g_pool.incoming, expect, sizeof expect), 0);
    EXPECT_EQ(std::memcmp(g_pool.pool + 100, noise, 20), 0);
    for (int i = 0; i < kPoolSize; ++i) {
        if (i < 100 || i >= 120) {
            ASSERT_EQ(g_pool.pool[i], 0) << i;
        }
    }
    // Not in use: noise is ignored.
    g_pool.users = 0;
    pool_add_noise(noise, 64);
    EXPECT_EQ(g_pool.poolpos, 120);
}

TEST(RandomPool, StirsAfterTheLastByteOfThePool) {
    ce::testing::FreshDevice dev;
    ZeroPoolInUse();
    pool_stir();
    EXPECT_EQ(g_pool.poolpos, 20);
    for (int i = 0; i < 1180; ++i)
        pool_random_byte();
    EXPECT_EQ(g_pool.poolpos, kPoolSize);
    unsigned char before[kPoolSize];
    std::memcpy(before, g_pool.pool, kPoolSize);
    int b = pool_random_byte();
    EXPECT_EQ(g_pool.poolpos, 21);
    EXPECT_NE(std::memcmp(before, g_pool.pool, kPoolSize), 0);
    EXPECT_EQ(b, g_pool.pool[20]);
    // Bulk noise past the end of the pool stirs and carries on from the start.
    std::vector<unsigned char> bulk(2000, 0x11);
    g_pool.poolpos = 1000;
    pool_add_bulk_noise(bulk.data(), static_cast<int>(bulk.size()));
    EXPECT_EQ(g_pool.poolpos, 2000 - 200 - kPoolSize);
}

TEST(RandomPool, SeedFileIsReadAndRewrittenEachSave) {
    ce::testing::FreshDevice dev;
    SetSeedPath(u"\\seed.rnd");
    std::filesystem::path seed = dev.Fs() / "seed.rnd";
    std::vector<unsigned char> old(600, 0x42);
    std::ofstream(seed, std::ios::binary).write(reinterpret_cast<char*>(old.data()), 600);
    EXPECT_STREQ(random_seed_path(), "\\seed.rnd");

    std::memset(&g_pool, 0, sizeof g_pool);
    random_pool_session_start();
    EXPECT_EQ(g_pool.users, 1);
    auto first = FileBytes(seed);
    ASSERT_EQ(first.size(), 600u);
    EXPECT_NE(first, old);
    pool_save_seed();
    auto second = FileBytes(seed);
    ASSERT_EQ(second.size(), 600u);
    EXPECT_NE(first, second);    // each save stirs
    random_pool_session_start(); // a second user only counts
    EXPECT_EQ(g_pool.users, 2);
    random_pool_session_end();
    random_pool_session_end();
    EXPECT_EQ(g_pool.users, 0);
    pool_save_seed(); // not in use: nothing written
    EXPECT_EQ(FileBytes(seed), second);
}

TEST(RandomPool, DefaultSeedPathAndAMissingFolder) {
    ce::testing::FreshDevice dev;
    EXPECT_STREQ(random_seed_path(), "\\My Documents\\VIREO.RND");
    std::memset(&g_pool, 0, sizeof g_pool);
    random_pool_session_start(); // no folder: the seed is skipped quietly
    EXPECT_FALSE(std::filesystem::exists(dev.Fs() / "My Documents" / "VIREO.RND"));
    std::filesystem::create_directories(dev.Fs() / "My Documents");
    pool_save_seed();
    EXPECT_EQ(std::filesystem::file_size(dev.Fs() / "My Documents" / "VIREO.RND"), 600u);
    random_pool_session_end();
}

TEST(RandomPool, SystemRandomSource) {
    BYTE a[32], b[32];
    ASSERT_TRUE(CeGenRandom(sizeof a, a));
    ASSERT_TRUE(CeGenRandom(sizeof b, b));
    EXPECT_NE(std::memcmp(a, b, sizeof a), 0);
    // Two pools seeded with identical files and folders still differ.
    ce::testing::FreshDevice dev;
    std::memset(&g_pool, 0, sizeof g_pool);
    random_pool_session_start();
    unsigned char first[32];
    for (auto& x : first)
        x = static_cast<unsigned char>(pool_random_byte());
    random_pool_session_end();
    std::memset(&g_pool, 0, sizeof g_pool);
    random_pool_session_start();
    unsigned char second[32];
    for (auto& x : second)
        x = static_cast<unsigned char>(pool_random_byte());
    random_pool_session_end();
    EXPECT_NE(std::memcmp(first, second, sizeof first), 0);
}
