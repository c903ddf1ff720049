// profile.ini read through the stand-in's kept copy: every way of changing
// the file shows on the next read, even a rewrite of the same size at once.
#include "ce/device/root.h"
#include "ce/testing/fresh_device.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

using ce::testing::FreshDevice;

TEST(Profile, EveryChangeShowsOnTheNextRead) {
    FreshDevice device;
    std::filesystem::path ini = device.Root() / "profile.ini";
    auto write = [&](const std::filesystem::path& p, const char* value) {
        std::ofstream(p, std::ios::trunc) << "[Test]\nKey=" << value << "\n";
    };
    write(ini, "1");
    EXPECT_EQ(ce::ProfileGet("Test", "Key"), "1");
    EXPECT_EQ(ce::ProfileGet("test", "KEY"), "1");
    struct Step {
        const char* how;
        const char* value;
    } steps[] = {{"in place", "2"}, {"renamed over", "3"}, {"set", "4"}, {"in place", "5"}};
    for (const Step& s : steps) {
        SCOPED_TRACE(s.how);
        std::string how = s.how;
        if (how == "in place") {
            write(ini, s.value);
        } else if (how == "renamed over") {
            write(device.Root() / "other.ini", s.value);
            std::filesystem::rename(device.Root() / "other.ini", ini);
        } else {
            ce::ProfileSet("Test", "Key", s.value);
        }
        EXPECT_EQ(ce::ProfileGet("Test", "Key"), s.value);
        EXPECT_TRUE(ce::ProfileHas("Test", "Key"));
        const std::string_view keys[] = {"missing", "KEY"};
        std::string values[] = {"stale", "stale"};
        ce::ProfileGetEach("test", keys, values, 2);
        EXPECT_EQ(values[0], "");
        EXPECT_EQ(values[1], s.value);
    }
    std::filesystem::remove(ini);
    EXPECT_EQ(ce::ProfileGet("Test", "Key", "gone"), "gone");
    EXPECT_FALSE(ce::ProfileHas("Test", "Key"));
}

TEST(Profile, EachDeviceRootHasItsOwnProfile) {
    FreshDevice first;
    ce::ProfileSet("Test", "Key", "first");
    EXPECT_EQ(ce::ProfileGet("Test", "Key"), "first");
    {
        FreshDevice second;
        EXPECT_EQ(ce::ProfileGet("Test", "Key", "none"), "none");
        ce::ProfileSet("Test", "Key", "other");
        EXPECT_EQ(ce::ProfileGet("Test", "Key"), "other");
    }
}
