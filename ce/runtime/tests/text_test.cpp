#include "ce/ce.h"

#include <gtest/gtest.h>

TEST(Text, Utf8RoundTripsAndAnsiIsOneBytePerChar) {
    std::u16string s = u"Gr\u00fc\u00dfe \u20ac \U0001F600";
    EXPECT_EQ(ce::Utf8ToUtf16(ce::Utf16ToUtf8(s)), s);
    std::string a = ce::Utf16ToAnsi(u"A\u00e9\u20ac\u4e2d");
    ASSERT_EQ(a.size(), 4u);
    EXPECT_EQ(static_cast<unsigned char>(a[1]), 0xE9);
    EXPECT_EQ(static_cast<unsigned char>(a[2]), 0x80);
    EXPECT_EQ(a[3], '?');
    EXPECT_EQ(ce::AnsiToUtf16(a.substr(0, 3)), u"A\u00e9\u20ac");
}

TEST(Handles, StaleHandlesFail) {
    struct Obj : ce::KernelObject {};
    HANDLE h = ce::NewHandle(std::make_shared<Obj>());
    EXPECT_NE(ce::HandleAs<Obj>(h), nullptr);
    EXPECT_TRUE(CloseHandle(h));
    EXPECT_FALSE(CloseHandle(h));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}
