// One case rule for every name of the device: the file system, the registry,
// the C library's case-free compares, window classes and loaded modules.
#include "ce/ce.h"
#include "ce/testing/fresh_device.h"
#include "ce/testing/shared_object.h"

#include <gtest/gtest.h>

namespace {

struct Row {
    const char16_t* a;
    const char16_t* b;
    bool same;
};

// Equal when every unit has the same one-unit upper case.
const Row kRows[] = {
    {u"abc", u"ABC", true},
    {u"a", u"b", false},
    {u"_", u"a", false},
    {u"s", u"\u017f", true}, // long s
    {u"S", u"\u017f", true},
    {u"i", u"\u0131", true}, // dotless i
    {u"I", u"\u0131", true},
    {u"i", u"\u0130", false},     // dotted capital I is its own upper
                                  // case
    {u"\u03c3", u"\u03c2", true}, // final sigma
    {u"\u03a3", u"\u03c2", true},
    {u"\u00b5", u"\u039c", true},  // micro sign and capital mu
    {u"\u00df", u"\u1e9e", false}, // sharp s has no one-unit upper case
    {u"\u00df", u"SS", false},
    {u"k", u"\u212a", false}, // Kelvin sign
    {u"K", u"\u212a", false},
    {u"\u00e5", u"\u212b", false}, // Angstrom sign
    {u"\u00c5", u"\u212b", false},
};

std::string Trace(const Row& r) {
    return ce::Utf16ToUtf8(r.a) + " / " + ce::Utf16ToUtf8(r.b);
}

std::u16string Numbered(const char16_t* prefix, size_t i, const char16_t* tail) {
    return prefix + ce::Utf8ToUtf16(std::to_string(i)) + u"_" + tail;
}

TEST(CaseFold, EveryNameOfTheDeviceFollowsOneRule) {
    ce::testing::FreshDevice dev;
    ASSERT_TRUE(
        ce::testing::BuildSharedObject(dev.Root() / "probe.so", "int Probe(void) { return 1; }\n"));
    for (size_t i = 0; i < std::size(kRows); ++i) {
        const Row& r = kRows[i];
        SCOPED_TRACE(Trace(r));

        EXPECT_EQ(_wcsicmp(r.a, r.b) == 0, r.same);
        EXPECT_EQ(_wcsicmp(r.b, r.a) == 0, r.same);
        EXPECT_EQ(_wcsnicmp(r.a, r.b, 8) == 0, r.same);
        EXPECT_EQ(CString(r.a).CompareNoCase(r.b) == 0, r.same);

        // A key and a value made with one spelling, opened with the other.
        std::u16string made = Numbered(u"Software\\Probe", i, r.a);
        std::u16string asked = Numbered(u"Software\\Probe", i, r.b);
        HKEY k = nullptr;
        ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, made.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                 nullptr, &k, nullptr),
                  ERROR_SUCCESS);
        DWORD v = 7;
        ASSERT_EQ(RegSetValueEx(k, r.a, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4),
                  ERROR_SUCCESS);
        DWORD size = sizeof v;
        EXPECT_EQ(RegQueryValueEx(k, r.b, nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &size) ==
                      ERROR_SUCCESS,
                  r.same);
        RegCloseKey(k);
        HKEY opened = nullptr;
        LONG open = RegOpenKeyEx(HKEY_LOCAL_MACHINE, asked.c_str(), 0, KEY_READ, &opened);
        EXPECT_EQ(open == ERROR_SUCCESS, r.same) << open;
        if (opened) RegCloseKey(opened);

        // A file made with one spelling, opened with the other.
        std::u16string file = Numbered(u"\\probe", i, r.a) + u".txt";
        std::u16string other = Numbered(u"\\probe", i, r.b) + u".txt";
        HANDLE f = CreateFile(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
        ASSERT_NE(f, INVALID_HANDLE_VALUE);
        CloseHandle(f);
        HANDLE g = CreateFile(other.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              0, nullptr);
        EXPECT_EQ(g != INVALID_HANDLE_VALUE, r.same);
        if (g != INVALID_HANDLE_VALUE) CloseHandle(g);

        // A window class registered with one spelling, let go with the other.
        std::u16string cls = Numbered(u"Probe", i, r.a);
        std::u16string otherCls = Numbered(u"Probe", i, r.b);
        WNDCLASS wc{};
        wc.lpfnWndProc = DefWindowProc;
        wc.lpszClassName = cls.c_str();
        ASSERT_NE(RegisterClass(&wc), 0);
        EXPECT_EQ(UnregisterClass(otherCls.c_str(), nullptr) != FALSE, r.same);
        if (!r.same) {
            EXPECT_TRUE(UnregisterClass(cls.c_str(), nullptr));
        }

        // A library loaded by one spelling, looked up by the other.
        std::u16string dll = Numbered(u"probe", i, r.a) + u".dll";
        std::u16string otherDll = Numbered(u"probe", i, r.b) + u".dll";
        std::filesystem::create_directories(dev.Fs() / "Windows");
        std::filesystem::copy_file(dev.Root() / "probe.so",
                                   dev.Fs() / "Windows" / ce::Utf16ToUtf8(dll));
        HMODULE h = LoadLibrary(dll.c_str());
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(GetModuleHandle(otherDll.c_str()) == h, r.same);
        FreeLibrary(h);
    }
}

} // namespace
