#include "ce/ce.h"
#include "ce/testing/fresh_device.h"

#include <gtest/gtest.h>

namespace {

TEST(Locale, LanguageFromTheProfile) {
    ce::testing::FreshDevice dev;
    WCHAR text[8] = {};
    EXPECT_EQ(GetLocaleInfo(LOCALE_USER_DEFAULT, LOCALE_ILANGUAGE, text, 8), 5);
    EXPECT_EQ(ce::Utf16ToUtf8(text), "0409");
    ce::ProfileSet("Device", "Locale", "0C07");
    EXPECT_EQ(GetLocaleInfo(LOCALE_USER_DEFAULT, LOCALE_ILANGUAGE, text, 8), 5);
    EXPECT_EQ(ce::Utf16ToUtf8(text), "0c07");
    EXPECT_EQ(GetLocaleInfo(LOCALE_USER_DEFAULT, LOCALE_ILANGUAGE, text, 4), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(GetLocaleInfo(LOCALE_USER_DEFAULT, 2, text, 8), 0);
}

TEST(Shell, SpecialFoldersThroughTheBuiltInLibrary) {
    ce::testing::FreshDevice dev;
    ce::ShellLinked();
    HMODULE shell = LoadLibrary(u"ceshell.dll");
    ASSERT_NE(shell, nullptr);
    auto location = reinterpret_cast<SHGetSpecialFolderLocationFn>(
        GetProcAddress(shell, u"SHGetSpecialFolderLocation"));
    auto toPath =
        reinterpret_cast<SHGetPathFromIDListFn>(GetProcAddress(shell, u"SHGetPathFromIDList"));
    auto getMalloc = reinterpret_cast<SHGetMallocFn>(GetProcAddress(shell, u"SHGetMalloc"));
    ASSERT_TRUE(location && toPath && getMalloc);
    LPMALLOC allocator = nullptr;
    ASSERT_EQ(getMalloc(&allocator), S_OK);

    ce::ProfileSet("Shell", "Folder5", "\\My Documents");
    ce::ProfileSet("Shell", "Folder7", "");
    struct Case {
        int folder;
        const char* path; // null: not available
    };
    for (const Case& c : {Case{CSIDL_WINDOWS, "\\Windows"}, Case{5, "\\My Documents"},
                          Case{CSIDL_STARTUP, nullptr}, Case{99, nullptr}}) {
        SCOPED_TRACE(c.folder);
        LPITEMIDLIST list = nullptr;
        HRESULT hr = location(nullptr, c.folder, &list);
        if (!c.path) {
            EXPECT_NE(hr, S_OK);
            EXPECT_EQ(list, nullptr);
            continue;
        }
        ASSERT_EQ(hr, S_OK);
        WCHAR path[MAX_PATH] = {};
        EXPECT_TRUE(toPath(list, path));
        EXPECT_EQ(ce::Utf16ToUtf8(path), c.path);
        allocator->Free(list);
    }
    allocator->Release();
    FreeLibrary(shell);
}

} // namespace
