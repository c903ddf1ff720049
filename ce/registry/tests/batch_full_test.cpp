// A batch on a volume that fills: rows it held back that could not be
// written fail its commit, even once there is room again, and none of the
// batch is kept, not even what it wrote after the failure.
#include "ce/ce.h"
#include "ce/registry/tests/test_util.h"
#include "ce/testing/small_volume.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace regtest;

namespace {

// More than the connection's page cache holds, so that writing the held
// rows spills pages to the volume.
constexpr DWORD kValues = 2500;
constexpr size_t kValueBytes = 8 * 1024;

TEST(RegistryBatchFull, RunsOnASmallVolume) {
    if (!ce::testing::SmallVolume().empty()) GTEST_SKIP() << "a small volume's own run";
    std::string output;
    int status = ce::testing::RerunOnSmallVolume("RegistryBatchOnAFullVolume.*", "64M", &output);
    EXPECT_EQ(status, 0) << output;
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

TEST(RegistryBatchOnAFullVolume, HeldRowsThatFailedFailTheCommit) {
    if (ce::testing::SmallVolume().empty()) GTEST_SKIP() << "runs on a small volume";
    ce::testing::SmallVolumeDevice device;
    HKEY kept = Create(HKEY_LOCAL_MACHINE, u"Kept");
    ASSERT_NE(kept, nullptr);
    ASSERT_EQ(SetSz(kept, u"Before", u"1"), ERROR_SUCCESS);
    ce::testing::FillVolume(device.Filler(), 1024 * 1024);

    ASSERT_EQ(CeRegBeginBatch(), ERROR_SUCCESS);
    HKEY big = Create(HKEY_LOCAL_MACHINE, u"Big");
    ASSERT_NE(big, nullptr);
    std::vector<BYTE> data(kValueBytes, 0x5A);
    for (DWORD i = 0; i < kValues; ++i) {
        std::u16string name = u"V" + ce::Utf8ToUtf16(std::to_string(i));
        ASSERT_EQ(RegSetValueEx(big, name.c_str(), 0, REG_BINARY, data.data(),
                                static_cast<DWORD>(data.size())),
                  ERROR_SUCCESS);
    }
    // The read needs the held rows in the database: they do not fit.
    DWORD type = 0, bytes = 0;
    EXPECT_NE(RegQueryValueEx(big, u"V0", nullptr, &type, nullptr, &bytes), ERROR_SUCCESS);
    // With room again the batch goes on (SQLite may have ended its whole
    // transaction, and its key with it), and still its commit fails: the
    // rows that were lost would be missing from it. Its writes from now on
    // are not committed on their own either.
    std::filesystem::remove(device.Filler());
    SetSz(big, u"After", u"2");
    ASSERT_EQ(SetSz(kept, u"During", u"3"), ERROR_SUCCESS);
    EXPECT_EQ(CeRegEndBatch(), ERROR_DISK_FULL);
    RegCloseKey(big);

    HKEY gone = nullptr;
    EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, u"Big", &gone), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(ValueNames(kept), std::vector<std::u16string>{u"Before"});
    // The registry goes on with the next batch.
    ASSERT_EQ(CeRegBeginBatch(), ERROR_SUCCESS);
    ASSERT_EQ(SetSz(kept, u"Next", u"4"), ERROR_SUCCESS);
    EXPECT_EQ(CeRegEndBatch(), ERROR_SUCCESS);
    EXPECT_EQ(ValueNames(kept), (std::vector<std::u16string>{u"Before", u"Next"}));
    RegCloseKey(kept);
}

} // namespace
