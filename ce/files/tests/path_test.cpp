#include "ce/ce.h"
#include "ce/testing/fresh_device.h"
#include "ce/testing/files.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace {

using files_test::WriteHostFile;

struct MapCase {
    std::u16string device;
    bool ok;
    DWORD error;      // when not ok
    const char* host; // relative to fs/, when ok
    // The normalised device path, when given: each found name in the
    // folder's spelling.
    const char16_t* normalised = nullptr;
};

// GCC 12 at -O3 reports a false overlap inside std::string's operator+, placed at the
// test's end.
#ifndef __clang__
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
TEST(FilesPath, MapsContainedCaseFreePaths) {
    ce::testing::FreshDevice dev;
    WriteHostFile(dev.Fs() / "Windows" / "Ctl.EXE", "x");
    WriteHostFile(dev.Fs() / "Smile\xF0\x9F\x98\x80.txt", "s");
    ce::ProfileSet("Volumes", "List", "\\Storage Card");
    const MapCase cases[] = {
        {u"\\", true, 0, ""},
        {u"\\windows\\ctl.exe", true, 0, "Windows/Ctl.EXE", u"\\Windows\\Ctl.EXE"},
        {u"\\Windows\\Ctl.EXE", true, 0, "Windows/Ctl.EXE", u"\\Windows\\Ctl.EXE"},
        {u"\\WINDOWS\\New Name.txt", true, 0, "Windows/New Name.txt", u"\\Windows\\New Name.txt"},
        {u"\\smile\U0001F600.TXT", true, 0, "Smile\xF0\x9F\x98\x80.txt", u"\\Smile\U0001F600.txt"},
        {u"\\Smile\U0001F600.txt", true, 0, "Smile\xF0\x9F\x98\x80.txt", u"\\Smile\U0001F600.txt"},
        {u"/windows/ctl.exe", true, 0, "Windows/Ctl.EXE"},
        {u"\\Missing\\Deeper\\File", true, 0, "Missing/Deeper/File", u"\\Missing\\Deeper\\File"},
        {u"\\a\\..\\..\\..\\windows\\.\\ctl.exe", true, 0, "Windows/Ctl.EXE"},
        {u"\\..\\..", true, 0, ""},
        {u"\\windows\\\\ctl.exe", true, 0, "Windows/Ctl.EXE"},
        {u"\\storage card\\x", true, 0, "Storage Card/x"},
        {u"\\Gr\u00fc\u00dfe", true, 0,
         "Gr\xc3\xbc\xc3\x9f"
         "e"},
        {u"\\\\server\\share\\x", false, ERROR_BAD_NETPATH, nullptr},
        {u"//server/share", false, ERROR_BAD_NETPATH, nullptr},
        {u"\\a:b", false, ERROR_INVALID_NAME, nullptr},
        {u"C:\\x", false, ERROR_INVALID_NAME, nullptr},
        {u"\\a*b", false, ERROR_INVALID_NAME, nullptr},
        {u"\\a?b", false, ERROR_INVALID_NAME, nullptr},
        {u"\\a<b>", false, ERROR_INVALID_NAME, nullptr},
        {u"\\a\"b", false, ERROR_INVALID_NAME, nullptr},
        {u"\\a|b", false, ERROR_INVALID_NAME, nullptr},
        {u"\\a\tb", false, ERROR_INVALID_NAME, nullptr},
        {std::u16string(u"\\a\0b", 4), false, ERROR_INVALID_NAME, nullptr},
        {u"\\lone\xD800surrogate", false, ERROR_INVALID_NAME, nullptr},
        {u"", false, ERROR_PATH_NOT_FOUND, nullptr},
        {u"\\" + std::u16string(100, u'a') + u"\\" + std::u16string(100, u'b') + u"\\" +
             std::u16string(56, u'c'),
         true, 0, nullptr},
        {u"\\" + std::u16string(256, u'a'), false, ERROR_FILENAME_EXCED_RANGE, nullptr},
        {u"\\" + std::u16string(259, u'a'), false, ERROR_FILENAME_EXCED_RANGE, nullptr},
        // 259 characters without the leading separator: 260 once normalised.
        {std::u16string(127, u'a') + u"\\" + std::u16string(131, u'b'), false,
         ERROR_FILENAME_EXCED_RANGE, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(ce::Utf16ToUtf8(c.device));
        ce::MappedPath p;
        DWORD error = 0;
        bool ok = ce::MapDevicePath(std::u16string_view(c.device), p, error);
        ASSERT_EQ(ok, c.ok);
        if (!ok) {
            EXPECT_EQ(error, c.error);
            continue;
        }
        auto rel = std::filesystem::relative(p.host, dev.Fs());
        if (c.host) {
            EXPECT_EQ(std::string(c.host).empty() ? "." : c.host, rel.string());
        }
        EXPECT_EQ(rel.string().rfind("..", 0), std::string::npos) << "escaped fs/";
        if (c.normalised) {
            EXPECT_EQ(ce::Utf16ToUtf8(p.device), ce::Utf16ToUtf8(c.normalised));
        }
    }
}
#ifndef __clang__
#pragma GCC diagnostic pop
#endif

TEST(FilesPath, NeverFollowsLinksOutOfTheDevice) {
    ce::testing::FreshDevice dev;
    std::filesystem::create_directory(dev.Root() / "outside");
    WriteHostFile(dev.Root() / "outside" / "secret", "s");
    ASSERT_EQ(::symlink((dev.Root() / "outside").c_str(), (dev.Fs() / "Link").c_str()), 0);
    ASSERT_EQ(::symlink((dev.Root() / "outside" / "secret").c_str(), (dev.Fs() / "f").c_str()), 0);
    for (LPCWSTR path : {u"\\link\\secret", u"\\Link", u"\\F"}) {
        SCOPED_TRACE(ce::Utf16ToUtf8(path));
        std::filesystem::path host;
        DWORD error = 0;
        EXPECT_FALSE(ce::MapDevicePath(path, host, error));
        EXPECT_EQ(error, static_cast<DWORD>(ERROR_ACCESS_DENIED));
        EXPECT_EQ(
            CreateFile(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetFileAttributes(path), INVALID_FILE_ATTRIBUTES);
    }
    EXPECT_FALSE(files_test::PutFile(u"\\F", "overwritten"));
    EXPECT_EQ(files_test::ReadHostFile(dev.Root() / "outside" / "secret"), "s");
}

TEST(FilesPath, BadPathsFailEveryCallWithoutTouchingTheHost) {
    ce::testing::FreshDevice dev;
    const std::pair<std::u16string, DWORD> cases[] = {
        {u"\\\\server\\share\\dir", ERROR_BAD_NETPATH},
        {u"\\bad|name", ERROR_INVALID_NAME},
        {u"\\" + std::u16string(300, u'x'), ERROR_FILENAME_EXCED_RANGE},
    };
    for (const auto& [path, error] : cases) {
        SCOPED_TRACE(ce::Utf16ToUtf8(path));
        EXPECT_FALSE(CreateDirectoryW(path.c_str(), nullptr));
        EXPECT_EQ(GetLastError(), error);
        EXPECT_EQ(CreateFile(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr),
                  INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), error);
        EXPECT_EQ(GetFileAttributes(path.c_str()), INVALID_FILE_ATTRIBUTES);
        EXPECT_EQ(GetLastError(), error);
    }
    EXPECT_TRUE(std::filesystem::is_empty(dev.Fs()));
}

TEST(FilesPath, CreatesWithTheSpellingGivenAndFindsWithoutCase) {
    ce::testing::FreshDevice dev;
    ASSERT_TRUE(CreateDirectoryW(u"\\My Documents", nullptr));
    ASSERT_TRUE(files_test::PutFile(u"\\MY DOCUMENTS\\Vireo.Rnd", "seed"));
    EXPECT_TRUE(std::filesystem::exists(dev.Fs() / "My Documents" / "Vireo.Rnd"));
    EXPECT_EQ(files_test::ReadHostFile(dev.Fs() / "My Documents" / "Vireo.Rnd"), "seed");
    EXPECT_EQ(GetFileAttributes(u"\\my documents\\VIREO.RND"), FILE_ATTRIBUTE_NORMAL);
    EXPECT_FALSE(CreateDirectoryW(u"\\my documents", nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
}

// A host folder's names found by the device's fold of every unit: a name
// that folds to an ASCII one, a letter without a one-unit capital, and of
// names that differ only in case the first in name order.
TEST(FilesPath, FindsHostNamesByTheDevicesFold) {
    ce::testing::FreshDevice dev;
    for (const char* name : {"\xc4\xb1",
                             "Stra\xc3\x9f"
                             "e",
                             "Abc", "ABC", "x\xc5\xbf"})
        WriteHostFile(dev.Fs() / "d" / name, "x");
    const std::pair<std::u16string, const char*> cases[] = {
        {u"\\d\\i", "\xc4\xb1"},
        {u"\\d\\I", "\xc4\xb1"},
        {u"\\d\\abc", "ABC"},
        {u"\\d\\aBC", "ABC"},
        {u"\\d\\STRA\u00dfE", "Stra\xc3\x9f"
                              "e"},
        {u"\\d\\STRASSE", "STRASSE"},
        {u"\\d\\XS", "x\xc5\xbf"},
        {u"\\d\\xs", "x\xc5\xbf"},
        {u"\\d\\ab", "ab"},
    };
    for (const auto& [device, leaf] : cases) {
        SCOPED_TRACE(ce::Utf16ToUtf8(device));
        ce::MappedPath p;
        DWORD error = 0;
        ASSERT_TRUE(ce::MapDevicePath(std::u16string_view(device), p, error));
        EXPECT_EQ(p.host, dev.Fs() / "d" / leaf);
    }
}

TEST(FilesPath, DeviceNamesComeFromTheTable) {
    ce::testing::FreshDevice dev;
    EXPECT_EQ(CreateFile(u"TST9:", 0, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    struct Device : ce::KernelObject {
        DWORD access;
        explicit Device(DWORD a) : access(a) {}
    };
    ce::RegisterDeviceFile(
        u"\\TST9:", [](DWORD access, DWORD, DWORD&) { return std::make_shared<Device>(access); });
    HANDLE h = CreateFile(u"\\tst9:", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    auto device = ce::HandleAs<Device>(h);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->access, GENERIC_READ);
    EXPECT_TRUE(CloseHandle(h));
    ce::UnregisterDeviceFile(u"\\TST9:");
    EXPECT_EQ(CreateFile(u"\\TST9:", 0, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
}

} // namespace
