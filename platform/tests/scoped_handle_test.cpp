#include "ce/ce.h"
#include "ce/testing/fresh_device.h"
#include "platform/scoped_handle.h"

#include <gtest/gtest.h>
#include <utility>

using ce::testing::FreshDevice;

namespace {

HANDLE OpenExclusive(LPCWSTR path) {
    return CreateFile(path, GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

} // namespace

TEST(ScopedHandle, ClosesOnceAndKeepsTheLastError) {
    FreshDevice device;
    {
        ScopedHandle file(OpenExclusive(u"\\lock.bin"));
        ASSERT_TRUE(file);
        EXPECT_EQ(OpenExclusive(u"\\lock.bin"), INVALID_HANDLE_VALUE); // held without sharing
        SetLastError(ERROR_DISK_FULL);
    }
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DISK_FULL));
    ScopedHandle again(OpenExclusive(u"\\lock.bin"));
    EXPECT_TRUE(again); // the first was closed

    ScopedHandle moved(std::move(again));
    EXPECT_FALSE(again);
    ASSERT_TRUE(moved);
    HANDLE raw = moved.Release();
    EXPECT_FALSE(moved);
    EXPECT_TRUE(CloseHandle(raw)); // released, so still open
    ScopedHandle none(nullptr);
    EXPECT_FALSE(none);
}

TEST(ScopedRegKey, ClosesAndKeepsTheLastError) {
    FreshDevice device;
    HKEY raw = nullptr;
    {
        ScopedRegKey key;
        DWORD disposition = 0;
        ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, u"Software\\Scoped", 0, nullptr, 0,
                                 KEY_ALL_ACCESS, nullptr, key.Out(), &disposition),
                  ERROR_SUCCESS);
        raw = key.Get();
        SetLastError(ERROR_FILE_NOT_FOUND);
    }
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_NE(RegCloseKey(raw), ERROR_SUCCESS); // already closed
}
