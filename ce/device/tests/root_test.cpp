// The device root follows TAGSTAGE_DEVICE_ROOT on every call, its texts too:
// back to a root used before, and a relative root in the working folder of
// the moment.
#include "ce/device/root.h"
#include "ce/testing/fresh_device.h"
#include "ce/testing/temp_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;
using ce::testing::FreshDevice;

namespace {

void ExpectRoot(const fs::path& root) {
    EXPECT_EQ(ce::DeviceRoot(), root);
    EXPECT_EQ(ce::DeviceFsRoot(), root / "fs");
    EXPECT_EQ(ce::DeviceRootText(), root.native());
    EXPECT_EQ(ce::DeviceFsRootText(), (root / "fs").native());
    EXPECT_EQ(ce::DeviceProfileText(), (root / "profile.ini").native());
    EXPECT_TRUE(fs::is_directory(root / "fs"));
}

} // namespace

TEST(DeviceRoot, FollowsTheEnvironmentBackAndForth) {
    FreshDevice first;
    ExpectRoot(first.Root());
    {
        FreshDevice second;
        ExpectRoot(second.Root());
        // The first root's file system goes meanwhile: it is made again.
        fs::remove_all(first.Root() / "fs");
    }
    ExpectRoot(first.Root());
}

TEST(DeviceRoot, ARelativeRootIsInTheWorkingFolder) {
    FreshDevice keeper; // restores the variable
    fs::path before = fs::current_path();
    fs::path one = ce::testing::MakeTempFolder("tagstage-rel-");
    fs::path two = ce::testing::MakeTempFolder("tagstage-rel-");
    ::setenv("TAGSTAGE_DEVICE_ROOT", "device", 1);
    for (const fs::path& folder : {one, two, one}) {
        SCOPED_TRACE(folder.string());
        fs::current_path(folder);
        ExpectRoot(folder / "device");
    }
    fs::current_path(before);
    fs::remove_all(one);
    fs::remove_all(two);
}
