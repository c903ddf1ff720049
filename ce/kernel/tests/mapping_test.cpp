#include "ce/ce.h"
#include "ce/testing/fresh_device.h"

#include <gtest/gtest.h>

#include <cstring>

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

} // namespace
