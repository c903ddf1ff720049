#include "ce/ce.h"
#include "ce/testing/fresh_device.h"
#include "ce/testing/small_volume.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

namespace {

class Mapping : public ::testing::Test {
  protected:
    ce::testing::FreshDevice device_;
};

HANDLE MakeMapping(DWORD size, const char16_t* name) {
    return CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, size, name);
}

TEST_F(Mapping, TwoHandlesOfANameShareBytesAndTheFirstSize) {
    HANDLE a = MakeMapping(8192, u"FW.MSGLIST");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(GetLastError(), 0u);
    auto* va = static_cast<std::uint8_t*>(MapViewOfFile(a, FILE_MAP_WRITE, 0, 0, 0));
    ASSERT_NE(va, nullptr);
    EXPECT_EQ(va[0], 0);
    EXPECT_EQ(va[8191], 0);
    std::memcpy(va + 8188, "\x00\x59\x41\x31", 4);

    HANDLE b = MakeMapping(100, u"FW.MSGLIST"); // keeps the size it was made with
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    auto* tail = static_cast<std::uint8_t*>(MapViewOfFile(b, FILE_MAP_WRITE, 0, 8188, 4));
    ASSERT_NE(tail, nullptr);
    EXPECT_EQ(std::memcmp(tail, "\x00\x59\x41\x31", 4), 0);
    HANDLE opened = OpenFileMapping(FILE_MAP_ALL_ACCESS, FALSE, u"FW.MSGLIST");
    EXPECT_NE(opened, nullptr);
    EXPECT_TRUE(FlushViewOfFile(va, 0));

    EXPECT_TRUE(UnmapViewOfFile(tail));
    EXPECT_FALSE(UnmapViewOfFile(tail)); // once per view
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_ADDRESS));
    CloseHandle(a);
    CloseHandle(b);
    CloseHandle(opened);
    va[1] = 7; // the view still holds the mapping
    EXPECT_TRUE(UnmapViewOfFile(va));

    HANDLE fresh = MakeMapping(8192, u"FW.MSGLIST");
    EXPECT_EQ(GetLastError(), 0u);
    auto* vf = static_cast<std::uint8_t*>(MapViewOfFile(fresh, FILE_MAP_WRITE, 0, 0, 0));
    EXPECT_EQ(vf[1], 0);
    EXPECT_EQ(vf[8191], 0);
    UnmapViewOfFile(vf);
    CloseHandle(fresh);
}

TEST_F(Mapping, UnnamedMappingsAreSeparate) {
    HANDLE a = MakeMapping(16, nullptr);
    HANDLE b = MakeMapping(16, nullptr);
    EXPECT_EQ(GetLastError(), 0u);
    auto* va = static_cast<char*>(MapViewOfFile(a, FILE_MAP_WRITE, 0, 0, 0));
    auto* vb = static_cast<char*>(MapViewOfFile(b, FILE_MAP_WRITE, 0, 0, 0));
    va[0] = 'x';
    EXPECT_EQ(vb[0], 0);
    UnmapViewOfFile(va);
    UnmapViewOfFile(vb);
    CloseHandle(a);
    CloseHandle(b);
}

TEST_F(Mapping, BadRequestsFail) {
    struct Case {
        HANDLE file;
        DWORD protect;
        DWORD size;
        DWORD error;
    };
    const Case cases[] = {
        {INVALID_HANDLE_VALUE, PAGE_READWRITE, 0, ERROR_INVALID_PARAMETER},
        {INVALID_HANDLE_VALUE, 0x40, 16, ERROR_INVALID_PARAMETER},
        {reinterpret_cast<HANDLE>(0x1234), PAGE_READWRITE, 16, ERROR_NOT_SUPPORTED},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CreateFileMapping(c.file, nullptr, c.protect, 0, c.size, u"m"), nullptr);
        EXPECT_EQ(GetLastError(), c.error);
    }
    EXPECT_EQ(OpenFileMapping(FILE_MAP_ALL_ACCESS, FALSE, u"m"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

    HANDLE m = MakeMapping(4096, u"m");
    EXPECT_EQ(MapViewOfFile(m, FILE_MAP_WRITE, 0, 4096, 0), nullptr); // past the end
    EXPECT_EQ(MapViewOfFile(m, FILE_MAP_WRITE, 0, 4000, 100), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    HANDLE e = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    EXPECT_EQ(MapViewOfFile(e, FILE_MAP_WRITE, 0, 0, 0), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_FAILED); // a mapping is not waitable
    CloseHandle(e);
    CloseHandle(m);
}

// A named mapping takes its space when it is made: on a full volume it is
// refused with ERROR_DISK_FULL instead of ending the process at the first
// write into its view.
TEST(MappingFullVolume, IsRefusedAndWithSpaceIsWholeOnASmallVolume) {
    if (!ce::testing::SmallVolume().empty()) GTEST_SKIP() << "the small volume's own run";
    std::string output;
    int status = ce::testing::RerunOnSmallVolume("MappingOnASmallVolume.*", "1M", &output);
    EXPECT_EQ(status, 0) << output;
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

TEST(MappingOnASmallVolume, AFullVolumeRefusesNamedObjectsUntilThereIsSpace) {
    if (ce::testing::SmallVolume().empty()) GTEST_SKIP() << "runs on a small volume";
    ce::testing::SmallVolumeDevice device;
    HANDLE first = CreateEvent(nullptr, FALSE, FALSE, u"before"); // the objects folder is there
    ASSERT_NE(first, nullptr);
    ce::testing::FillVolume(device.Filler());
    ASSERT_EQ(ce::testing::FreeBytes(device.Root()), 0u);

    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(MakeMapping(8192, u"FW.MSGLIST"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DISK_FULL));
    EXPECT_EQ(CreateEvent(nullptr, FALSE, FALSE, u"FW.MSGLISTEVENT"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DISK_FULL));
    EXPECT_EQ(OpenFileMapping(FILE_MAP_ALL_ACCESS, FALSE, u"FW.MSGLIST"), nullptr)
        << "nothing half made is left";
    // An object that was there goes on working.
    EXPECT_TRUE(SetEvent(first));
    EXPECT_EQ(WaitForSingleObject(first, 0), WAIT_OBJECT_0);

    std::filesystem::remove(device.Filler());
    HANDLE m = MakeMapping(8192, u"FW.MSGLIST");
    ASSERT_NE(m, nullptr);
    auto* view = static_cast<std::uint8_t*>(MapViewOfFile(m, FILE_MAP_WRITE, 0, 0, 0));
    ASSERT_NE(view, nullptr);
    // Filling the volume again takes nothing the mapping already holds.
    ce::testing::FillVolume(device.Filler());
    std::memset(view, 0x5A, 8192);
    EXPECT_EQ(view[8191], 0x5A);
    EXPECT_TRUE(UnmapViewOfFile(view));
    CloseHandle(m);
    CloseHandle(first);
}

} // namespace
