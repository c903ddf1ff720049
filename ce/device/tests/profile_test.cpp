// profile.ini read through the stand-in's kept copy: every way of changing
// the file shows on the next read, even a rewrite of the same size at once.
#include "ce/device/root.h"
#include "ce/testing/fresh_device.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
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
    } steps[] = {{"in place", "2"},
                 {"renamed over", "3"},
                 {"set", "4"},
                 {"in place", "5"},
                 {"in place", "1"}}; // back to the bytes of an earlier read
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

TEST(Profile, LinesEndAsTheFileHasThem) {
    FreshDevice device;
    std::filesystem::path ini = device.Root() / "profile.ini";
    std::ofstream(ini, std::ios::binary) << "[A]\r\nX = 1 \r\n\r\n[B]\nY=2"; // no last newline
    EXPECT_EQ(ce::ProfileGet("A", "X"), "1");
    EXPECT_EQ(ce::ProfileGet("B", "Y"), "2");
    ce::ProfileSet("B", "Z", "3");
    std::ifstream in(ini, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "[A]\nX = 1 \n\n[B]\nY=2\nZ=3\n");
    EXPECT_EQ(ce::ProfileGet("B", "Z"), "3");
}
