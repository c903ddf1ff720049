#include "platform/config/bexa_config.h"
#include "ce/registry/store.h"
#include "platform/config/ini_cache.h"
#include "platform/named_lock.h"
#include "platform/testing/ini.h"

#include <cctype>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace ini_testing;

namespace {

const WCHAR kZdaKey[] = u"Software\\Apps\\Quillfern\\Remote Tidewarden\\ZDA";

struct Stored {
    DWORD type = 0;
    std::vector<BYTE> data;
};

// The raw value below the ZDA key; type 0 when missing.
Stored RawValue(LPCWSTR section, LPCWSTR name) {
    CString path(kZdaKey);
    if (section) path += CString(u"\\") + section;
    Stored out;
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return out;
    DWORD bytes = 0;
    if (RegQueryValueEx(key, name, nullptr, &out.type, nullptr, &bytes) == ERROR_SUCCESS) {
        out.data.resize(bytes);
        RegQueryValueEx(key, name, nullptr, &out.type, out.data.data(), &bytes);
    } else {
        out.type = 0;
    }
    RegCloseKey(key);
    return out;
}

DWORD RawDword(const Stored& value) {
    DWORD number = 0;
    if (value.data.size() == sizeof(number)) std::memcpy(&number, value.data.data(), 4);
    return number;
}

std::string Profile(LPCWSTR section, LPCWSTR name, int size = 64, int* result = nullptr) {
    std::vector<WCHAR> buffer(size, u'x');
    int n = CBexaConfig::GetProfileString(section, name, buffer.data(), size);
    if (result) *result = n;
    return Narrow(CString(buffer.data()));
}

// A profile name list with its NULs shown as "|".
std::string Names(LPCWSTR section, int size, int* result) {
    std::vector<WCHAR> buffer(size, u'x');
    *result = CBexaConfig::GetProfileString(section, nullptr, buffer.data(), size);
    std::string text;
    for (int i = 0; i < size; ++i)
        text += buffer[i] ? static_cast<char>(buffer[i]) : '|';
    return text;
}

FILETIME FileTime(LPCWSTR path) {
    WIN32_FIND_DATA data = {};
    HANDLE find = FindFirstFile(path, &data);
    if (find != INVALID_HANDLE_VALUE) FindClose(find);
    return data.ftLastWriteTime;
}

bool ZdaTimeMatchesFile() {
    Stored time = RawValue(nullptr, u"ZdaTime");
    FILETIME file = FileTime(g_szAgentIniPath);
    return time.type == REG_BINARY && time.data.size() == 8 &&
           std::memcmp(time.data.data(), &file, 8) == 0;
}

class BexaConfigTest : public ::testing::Test {
  protected:
    void SetUp() override {
        g_szAgentIniPath[0] = 0;
        std::filesystem::create_directories(device.Fs() / "IPSM");
        std::memcpy(g_szAgentIniPath, u"\\IPSM\\zda.ini", sizeof(u"\\IPSM\\zda.ini"));
    }
    void TearDown() override { g_szAgentIniPath[0] = 0; }
    std::string File() { return ReadHostFile(device.Fs() / "IPSM" / "zda.ini"); }
    void WriteFile(const std::string& text) {
        WriteHostFile(device.Fs() / "IPSM" / "zda.ini", text);
    }
    // The moves of the registry's change count that an import of text makes
    // (each write call moves it).
    std::uint64_t ImportMoves(const std::string& text) {
        std::shared_ptr<ce::reg::ChangeCount> changes =
            ce::reg::ChangeCountFor(ce::reg::CurrentDatabase());
        EXPECT_TRUE(changes);
        if (!changes) return 0;
        WriteFile(text);
        Ini::RemoveProfile(g_szAgentIniPath, FALSE);
        std::uint64_t before = changes->Now();
        EXPECT_EQ(CBexaConfig::Import(), 0);
        return changes->Now() - before;
    }

    ce::testing::FreshDevice device{"1000"};
    LogCapture log;
};

TEST_F(BexaConfigTest, StrictDecimalsAreDwordsAndEverythingElseText) {
    struct Case {
        const char16_t* text;
        DWORD type;
        int asInt; // GetProfileInt with default -7
    } cases[] = {
        {u"123", REG_DWORD, 123},    {u"0", REG_DWORD, 0},
        {u"0123", REG_SZ, -7},       {u" 5", REG_SZ, 5},
        {u"5 ", REG_SZ, 5},          {u"-1", REG_SZ, -7},
        {u"4294967295", REG_SZ, -7}, {u"4294967294", REG_DWORD, -2},
        {u"abc", REG_SZ, -7},        {u"12a", REG_SZ, -7},
        {u"", REG_SZ, -7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(CString(c.text)));
        ASSERT_TRUE(CBexaConfig::WriteProfileString(u"Comm", u"V", c.text));
        Stored raw = RawValue(u"Comm", u"V");
        EXPECT_EQ(raw.type, c.type);
        if (c.type == REG_DWORD) {
            EXPECT_EQ(std::to_string(RawDword(raw)), Narrow(CString(c.text)));
        }
        EXPECT_EQ(Profile(u"Comm", u"V"), Narrow(CString(c.text)));
        EXPECT_EQ(CBexaConfig::GetProfileInt(u"comm", u"v", -7), c.asInt);
    }
    ASSERT_TRUE(CBexaConfig::WriteProfileInt(u"Comm", u"N", 30000));
    EXPECT_EQ(RawValue(u"Comm", u"N").type, REG_DWORD);
    int n = 0;
    EXPECT_EQ(Profile(u"Comm", u"N", 64, &n), "30000");
    EXPECT_EQ(n, 6); // the characters the value needs, terminator included
    EXPECT_EQ(CBexaConfig::GetProfileInt(u"Comm", u"Missing", 20), 20);
    EXPECT_EQ(CBexaConfig::GetProfileInt(u"NoSection", u"N", 20), 20);
}

TEST_F(BexaConfigTest, GetProfileStringMissingEmptyAndTooSmall) {
    ASSERT_TRUE(CBexaConfig::WriteProfileString(u"Info", u"SiteName", u"Harbour"));
    ASSERT_TRUE(CBexaConfig::WriteProfileString(u"Info", u"Empty", u""));
    int n = -1;
    EXPECT_EQ(Profile(u"Info", u"SiteName", 64, &n), "Harbour");
    EXPECT_EQ(n, 8);
    EXPECT_EQ(Profile(u"Info", u"Empty", 64, &n), "");
    EXPECT_EQ(n, 0);
    EXPECT_EQ(Profile(u"Info", u"Missing", 64, &n), "");
    EXPECT_EQ(n, 0);
    EXPECT_EQ(Profile(u"Nowhere", u"SiteName", 64, &n), "");
    EXPECT_EQ(n, 0);
    // Too small: nothing half-copied, the needed size comes back.
    EXPECT_EQ(Profile(u"Info", u"SiteName", 4, &n), "");
    EXPECT_EQ(n, 8);
    EXPECT_TRUE(log.Has("ERROR: CBEXAConfig::GetProfileString - Buffer Too Small. Section: "
                        "\"Info\" Value:\"SiteName\""));
    ASSERT_TRUE(CBexaConfig::WriteProfileInt(u"Info", u"Method", 1234567));
    EXPECT_EQ(Profile(u"Info", u"Method", 4, &n), "");
    EXPECT_EQ(n, 8);
}

TEST_F(BexaConfigTest, NameListsStopAtTheFirstNameThatDoesNotFit) {
    CBexaConfig::WriteProfileString(u"Connection", u"DeploySvr1", u"a");
    CBexaConfig::WriteProfileString(u"Connection", u"B", u"b");
    CBexaConfig::WriteProfileString(u"Connection", u"DeploySvr2", u"c");
    CBexaConfig::WriteProfileString(u"Device", u"X", u"1");
    int n = 0;
    EXPECT_EQ(Names(u"Connection", 28, &n), "DeploySvr1|B|DeploySvr2|||||");
    EXPECT_EQ(n, 11 + 2 + 11 + 1);
    // "B" would fit after the cut, but names stay in order.
    EXPECT_EQ(Names(u"Connection", 12, &n), "DeploySvr1||");
    EXPECT_EQ(n, 25);
    EXPECT_EQ(log.Count("Buffer Too Small. Can't copy \""), 2);
    EXPECT_EQ(Names(nullptr, 20, &n), "Connection|Device|||");
    EXPECT_EQ(n, 11 + 7 + 1);
    CBexaConfig::WriteProfileString(u"Locations", u"Device", u"Hall");
    CBexaConfig::WriteProfileString(u"Locations", u"Device", nullptr);
    EXPECT_EQ(Names(u"Locations", 4, &n), "||||");
    EXPECT_EQ(n, 2);
    EXPECT_EQ(Names(u"Nowhere", 4, &n), "||||");
    EXPECT_EQ(n, 0);
}

TEST_F(BexaConfigTest, DeletingValuesAndSections) {
    CBexaConfig::WriteProfileString(u"ConnBak", u"DeploySvr1", u"a");
    CBexaConfig::WriteProfileString(u"ConnBak", u"DeploySvr2", u"b");
    EXPECT_TRUE(CBexaConfig::WriteProfileString(u"ConnBak", u"DeploySvr1", nullptr));
    EXPECT_EQ(RawValue(u"ConnBak", u"DeploySvr1").type, 0u);
    EXPECT_EQ(Profile(u"ConnBak", u"DeploySvr2"), "b");
    EXPECT_TRUE(CBexaConfig::WriteProfileString(u"ConnBak", nullptr, nullptr));
    EXPECT_EQ(RawValue(u"ConnBak", u"DeploySvr2").type, 0u);
    EXPECT_EQ(CBexaConfig::DeleteSection(u"ConnBak"), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(log.Has("ERROR"));
}

TEST_F(BexaConfigTest, InitTakesTheAgentFolderFromTheApplicationKey) {
    g_szAgentIniPath[0] = 0;
    EXPECT_EQ(CBexaConfig::Init(), 2);
    EXPECT_TRUE(log.Has("ERROR: Cfg: Error 2 initializing"));
    EXPECT_EQ(CBexaConfig::Import(), 2);
    HKEY key = nullptr;
    DWORD disposition = 0;
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, u"Software\\Apps\\Quillfern\\Remote Tidewarden", 0,
                             nullptr, 0, 0x2001F, nullptr, &key, &disposition),
              ERROR_SUCCESS);
    RegSetValueEx(key, u"ZdaDir", 0, REG_SZ, reinterpret_cast<const BYTE*>(u"\\Quillfern"),
                  sizeof(u"\\Quillfern"));
    RegCloseKey(key);
    EXPECT_EQ(CBexaConfig::Init(), 0);
    EXPECT_EQ(Narrow(CString(g_szAgentIniPath)), "\\Quillfern\\zda.ini");
}

TEST_F(BexaConfigTest, SyncWritesAMissingFileAndImportsAChangedOne) {
    CBexaConfig::WriteProfileString(u"Info", u"SiteName", u"Harbour");
    CBexaConfig::WriteProfileInt(u"Comm", u"RetryDelay", 30);
    CBexaConfig::WriteProfileString(u"Comm", u"Keep", u"registry only");
    ASSERT_EQ(CBexaConfig::Sync(), 0);
    EXPECT_EQ(File(), "[Info]\r\nSiteName=Harbour\r\n[Comm]\r\nRetryDelay=30\r\nKeep=registry "
                      "only\r\n");
    EXPECT_TRUE(ZdaTimeMatchesFile());
    EXPECT_TRUE(log.Has("EVENT: Cfg: Export to \\IPSM\\zda.ini"));

    // Unchanged file: the registry stands as it is.
    CBexaConfig::WriteProfileString(u"Info", u"SiteName", u"Changed here");
    ASSERT_EQ(CBexaConfig::Sync(), 0);
    EXPECT_FALSE(log.Has("Cfg: Import"));
    EXPECT_EQ(Profile(u"Info", u"SiteName"), "Changed here");

    // Another program rewrote the file.
    WriteFile("[Info]\nSiteName=Dock 4\nMethod=\n[Comm]\nRetryDelay=0045\n");
    std::filesystem::last_write_time(device.Fs() / "IPSM" / "zda.ini",
                                     std::filesystem::file_time_type::clock::now() +
                                         std::chrono::seconds(5));
    CBexaConfig::WriteProfileInt(u"Info", u"Method", 87);
    ASSERT_EQ(CBexaConfig::Sync(), 0);
    EXPECT_TRUE(log.Has("EVENT: Cfg: Import from \\IPSM\\zda.ini"));
    EXPECT_EQ(Profile(u"Info", u"SiteName"), "Dock 4");
    EXPECT_EQ(RawValue(u"Comm", u"RetryDelay").type, REG_SZ);
    EXPECT_EQ(Profile(u"Comm", u"RetryDelay"), "0045");
    // What the file lacks or leaves empty stays.
    EXPECT_EQ(Profile(u"Comm", u"Keep"), "registry only");
    EXPECT_EQ(CBexaConfig::GetProfileInt(u"Info", u"Method", 0), 87);
    int n = 0;
    EXPECT_EQ(Names(nullptr, 20, &n), "Info|Comm" + std::string(11, '|'));
    EXPECT_TRUE(ZdaTimeMatchesFile());
}

TEST_F(BexaConfigTest, ExportMergesOrReplacesAndNeedsTheVolume) {
    WriteFile("[Info]\nSiteName=Old\nFileOnly=yes\n[Extra]\nA=1\n");
    CBexaConfig::WriteProfileString(u"Info", u"SiteName", u"New");
    CBexaConfig::WriteProfileString(u"Device", u"DeviceName", u"Device %AUTONUM%");
    CBexaConfig config;
    ASSERT_EQ(config.OpenKey(u"Device", 0x2001F), ERROR_SUCCESS);
    RegSetValueEx(config.Handle(), u"Blob", 0, REG_BINARY, reinterpret_cast<const BYTE*>("abcd"),
                  4);
    config.CloseKey();
    EXPECT_EQ(CBexaConfig::GetProfileInt(u"Device", u"Blob", 7), 7);

    ASSERT_EQ(CBexaConfig::Export(FALSE), 0);
    EXPECT_EQ(File(), "[Info]\r\nSiteName=New\r\nFileOnly=yes\r\n[Extra]\r\nA=1\r\n[Device]\r\n"
                      "DeviceName=Device %AUTONUM%\r\n");
    EXPECT_TRUE(log.Has("ERROR: Cfg: Unsupported value type 3 (Device/Blob)"));
    ASSERT_EQ(CBexaConfig::Export(TRUE), 0);
    EXPECT_EQ(File(), "[Info]\r\nSiteName=New\r\n[Device]\r\nDeviceName=Device %AUTONUM%\r\n");
    EXPECT_TRUE(ZdaTimeMatchesFile());

    std::memcpy(g_szAgentIniPath, u"\\Storage Card\\zda.ini", sizeof(u"\\Storage Card\\zda.ini"));
    EXPECT_EQ(CBexaConfig::Export(TRUE), 3);
    EXPECT_TRUE(log.Has("ERROR: Cfg:Export: Root folder for '\\Storage Card\\zda.ini' not exists"));
}

// The file holds a value as one line: a mirrored text or name with a line
// break stays in the registry and out of the file.
TEST_F(BexaConfigTest, ExportLeavesOutValuesWithLineBreaks) {
    CBexaConfig::WriteProfileString(u"Info", u"SiteName", u"a\r\nInjected=1");
    CBexaConfig::WriteProfileString(u"Info", u"Two\nLines", u"x");
    CBexaConfig::WriteProfileString(u"Info", u"Plain", u"ok");
    ASSERT_EQ(CBexaConfig::Export(TRUE), 0);
    EXPECT_EQ(File(), "[Info]\r\nPlain=ok\r\n");
    EXPECT_TRUE(log.Has("ERROR: Cfg: Value with a line break left out (Info/SiteName)"));
    EXPECT_EQ(RawValue(u"Info", u"SiteName").type, DWORD(REG_SZ));
}

// A NUL ends the text the file gives (a value cut, or UTF-16 without its mark
// read as 8-bit text); the file is then never written over.
TEST_F(BexaConfigTest, AFileReadOnlyUpToANulIsNeverRewritten) {
    std::string utf16;
    for (char c : std::string("[Comm]\r\nTLS=1\r\n[Info]\r\nSiteName=Harbour\r\n"))
        utf16 += std::string(1, c) + '\0';
    struct Case {
        const char* name;
        std::string bytes;
        LPCWSTR section;
        LPCWSTR key;
        const char* read; // what the reading rule gives
    } cases[] = {
        {"NUL in a value", std::string("[A]\r\nB=x\0y\r\n[Comm]\r\nTLS=1\r\n", 27), u"A", u"B",
         "x"},
        {"UTF-16 without its mark", utf16, u"Comm", u"TLS", "-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log.Clear();
        WriteFile(c.bytes);
        WCHAR value[32];
        Ini::Get(c.section, c.key, u"-", value, 32, g_szAgentIniPath);
        EXPECT_EQ(Narrow(CString(value)), c.read);
        EXPECT_FALSE(Ini::Set(u"Info", u"Method", u"87", g_szAgentIniPath));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_READ_FAULT));
        EXPECT_NE(CBexaConfig::Export(FALSE), ERROR_SUCCESS);
        EXPECT_EQ(File(), c.bytes);
        EXPECT_TRUE(log.Has("ERROR: FP::LoadFile: \"\\IPSM\\zda.ini\" holds a NUL character"));
        Ini::RemoveProfile(g_szAgentIniPath, FALSE);
    }
    // NULs that only pad the end lose nothing: the file is written as usual.
    WriteFile(std::string("[A]\r\nB=x\r\n\0\0", 12));
    EXPECT_TRUE(Ini::Set(u"A", u"C", u"1", g_szAgentIniPath));
    EXPECT_EQ(File(), "[A]\r\nB=x\r\nC=1\r\n");
}

TEST_F(BexaConfigTest, BackupSectionKeepsOlderBackupEntries) {
    CBexaConfig::WriteProfileString(u"ConnBak", u"DeploySvr1", u"old1");
    CBexaConfig::WriteProfileString(u"ConnBak", u"DeploySvr2", u"old2");
    CBexaConfig::WriteProfileString(u"ConnBak", u"DeploySvr3", u"old3");
    CBexaConfig::WriteProfileString(u"Connection", u"DeploySvr1", u"new1:5494");
    CBexaConfig::WriteProfileInt(u"Connection", u"PDSRetry", 3);
    ASSERT_EQ(CBexaConfig::BackupSection(), 0);
    EXPECT_EQ(Profile(u"ConnBak", u"DeploySvr1"), "new1:5494");
    EXPECT_EQ(Profile(u"ConnBak", u"DeploySvr2"), "old2");
    EXPECT_EQ(Profile(u"ConnBak", u"DeploySvr3"), "old3");
    EXPECT_EQ(RawValue(u"ConnBak", u"PDSRetry").type, REG_DWORD);
    int n = 0;
    EXPECT_EQ(Profile(u"Connection", u"DeploySvr1", 64, &n), "");
    EXPECT_EQ(Names(u"Connection", 4, &n), "||||"); // the section is gone
    EXPECT_FALSE(std::filesystem::exists(device.Fs() / "IPSM" / "zda.ini"));
}

// An import writes only what the mirror does not hold already: the same file
// again writes no more than its sections' bare keys would, and what was
// changed in the registry meanwhile, in data or in type, takes the file's.
TEST_F(BexaConfigTest, ImportWritesOnlyWhatTheMirrorDoesNotHold) {
    const std::string full = "[Info]\nSiteName=Harbour\nMethod=87\nCode=0045\n"
                             "[Comm]\nRetryDelay=30\nHost=ds.example\n";
    ImportMoves(full);
    std::uint64_t keysOnly = ImportMoves("[Info]\n[Comm]\n");
    EXPECT_EQ(ImportMoves(full), keysOnly);
    EXPECT_GT(keysOnly, 0u); // the count does move for a write

    CBexaConfig::WriteProfileString(u"Info", u"SiteName", u"Changed here");
    CBexaConfig::WriteProfileString(u"Comm", u"Host", nullptr);
    CBexaConfig config;
    ASSERT_EQ(config.OpenKey(u"Info", kKeyReadWrite), ERROR_SUCCESS);
    ASSERT_EQ(config.SetStringValue(u"Method", u"87"), ERROR_SUCCESS); // text, not a number
    ASSERT_EQ(config.SetDWORDValue(u"Code", 45), ERROR_SUCCESS);       // a number, not text
    config.CloseKey();
    EXPECT_GT(ImportMoves(full), keysOnly);
    struct Expect {
        LPCWSTR section, name;
        DWORD type;
        const char* text;
    } expected[] = {
        {u"Info", u"SiteName", REG_SZ, "Harbour"}, {u"Info", u"Method", REG_DWORD, "87"},
        {u"Info", u"Code", REG_SZ, "0045"},        {u"Comm", u"RetryDelay", REG_DWORD, "30"},
        {u"Comm", u"Host", REG_SZ, "ds.example"},
    };
    for (const Expect& e : expected) {
        SCOPED_TRACE(Narrow(CString(e.name)));
        EXPECT_EQ(RawValue(e.section, e.name).type, e.type);
        EXPECT_EQ(Profile(e.section, e.name), e.text);
    }
    EXPECT_EQ(ImportMoves(full), keysOnly);
    EXPECT_FALSE(log.Has("ERROR"));
}

// A file of many sections is compared with the mirror's values read at once:
// a value changed in the registry in any way the registry tells apart (text,
// type, data that begins with the file's, a value or key deleted) takes the file's again, a section
// of several key levels is not taken for a value of the level above, and what the mirror holds as
// it stands is not written.
TEST_F(BexaConfigTest, ALargeImportComparesWithTheMirrorReadAtOnce) {
    auto setRaw = [](LPCWSTR section, LPCWSTR name, DWORD type, const void* data, DWORD bytes) {
        CBexaConfig config;
        ASSERT_EQ(config.OpenKey(section, kKeyReadWrite), ERROR_SUCCESS);
        ASSERT_EQ(
            RegSetValueEx(config.Handle(), name, 0, type, static_cast<const BYTE*>(data), bytes),
            ERROR_SUCCESS);
    };
    static const DWORD kFortyFive = 45, kOne = 1;
    // Each change in a section of its own beside a value left as it is: a
    // section that differs in one value goes the long way as a whole.
    struct Case {
        LPCWSTR section, name;
        DWORD type;
        const char* text;
        std::function<void()> change;
    } cases[] = {
        {u"Text", u"V", REG_SZ, "Harbour",
         [] { CBexaConfig::WriteProfileString(u"Text", u"V", u"Changed here"); }},
        {u"Number", u"V", REG_DWORD, "87",
         [&] { setRaw(u"Number", u"V", REG_SZ, u"87", sizeof(u"87")); }},
        {u"Padded", u"V", REG_SZ, "0045",
         [&] { setRaw(u"Padded", u"V", REG_DWORD, &kFortyFive, sizeof(kFortyFive)); }},
        // The file's text with its terminator, and more after it.
        {u"Longer", u"V", REG_SZ, "abc",
         [&] { setRaw(u"Longer", u"V", REG_SZ, u"abc\0x", 5 * sizeof(WCHAR)); }},
        {u"Expand", u"V", REG_SZ, "plain",
         [&] { setRaw(u"Expand", u"V", REG_EXPAND_SZ, u"plain", sizeof(u"plain")); }},
        {u"Deleted", u"V", REG_SZ, "value",
         [] { CBexaConfig::WriteProfileString(u"Deleted", u"V", nullptr); }},
        {u"Gone", u"V", REG_SZ, "ds.example", [] { CBexaConfig::DeleteSection(u"Gone"); }},
        // The level above holds values named as the rest of the path.
        {u"A\\B", u"V", REG_DWORD, "1",
         [&] {
             setRaw(u"A", u"B\\Same", REG_SZ, u"kept", sizeof(u"kept"));
             setRaw(u"A", u"B\\V", REG_DWORD, &kOne, sizeof(kOne));
             CBexaConfig::WriteProfileString(u"A\\B", u"V", nullptr);
         }},
    };
    std::string full;
    for (int i = 0; i < 40; ++i)
        full += "[Filler" + std::to_string(i) + "]\nValue=text of " + std::to_string(i) + "\n";
    for (const Case& c : cases)
        full += "[" + Narrow(CString(c.section)) + "]\nSame=kept\n" + Narrow(CString(c.name)) +
                "=" + c.text + "\n";
    full += "[Bare]\n";
    ImportMoves(full);
    // Writes only "ZdaTime", and opens (a write call) the two sections whose
    // values the mirror cannot answer for.
    std::uint64_t timeOnly = ImportMoves("[A\\B]\nSame=kept\nV=1\n[Bare]\n");
    EXPECT_EQ(ImportMoves(full), timeOnly);
    // Names in another case name the same sections and values.
    std::string shouted = full;
    for (const char* from : {"[Filler", "Value="}) {
        std::string to = from;
        for (char& c : to)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        for (size_t at = shouted.find(from); at != std::string::npos;
             at = shouted.find(from, at + to.size()))
            shouted.replace(at, to.size(), to);
    }
    EXPECT_EQ(ImportMoves(shouted), timeOnly);

    for (const Case& c : cases)
        c.change();
    EXPECT_GT(ImportMoves(full), timeOnly);
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(CString(c.section)));
        Stored raw = RawValue(c.section, c.name);
        EXPECT_EQ(raw.type, c.type);
        EXPECT_EQ(raw.data.size(),
                  c.type == REG_SZ ? (std::strlen(c.text) + 1) * sizeof(WCHAR) : sizeof(DWORD));
        EXPECT_EQ(Profile(c.section, c.name), c.text);
        EXPECT_EQ(Profile(c.section, u"Same"), "kept");
    }
    EXPECT_EQ(Profile(u"Filler39", u"Value"), "text of 39");
    EXPECT_EQ(ImportMoves(full), timeOnly);
    EXPECT_FALSE(log.Has("ERROR"));
}

// The mirror's values come in the order they were written; a file in
// another order, with fewer sections, or with a key line repeated is
// compared all the same: what the mirror holds as the file gives it is not
// written, and a value it holds for another line is.
TEST_F(BexaConfigTest, ALargeImportMeetsTheMirrorInAnyOrder) {
    std::vector<std::string> fillers;
    for (int i = 0; i < 80; ++i)
        fillers.push_back("[Filler" + std::to_string(i) + "]\nValue=text of " + std::to_string(i) +
                          "\n");
    auto join = [](const std::vector<std::string>& sections) {
        std::string text;
        for (const std::string& section : sections)
            text += section;
        return text;
    };
    const std::string tail = "[Pair]\nA=1\nB=two\n[Rep]\nValue=x\nVALUE=x\n";
    const std::string full = join(fillers) + tail;
    ImportMoves(full);
    const std::uint64_t timeOnly = ImportMoves(full);
    std::vector<std::string> reversed(fillers.rbegin(), fillers.rend());
    std::vector<std::string> fewer;
    for (size_t i = 0; i < fillers.size(); i += 2)
        fewer.push_back(fillers[i]);
    struct Case {
        const char* what;
        std::string file;
    } held[] = {
        {"sections reversed", join(reversed) + tail},
        {"keys swapped", join(fillers) + "[Rep]\nValue=x\nVALUE=x\n[Pair]\nB=two\nA=1\n"},
        {"sections left out", join(fewer) + tail},
        {"a repeat of the same value first", join(fillers) + "[Rep]\nVALUE=x\nValue=x\n"},
        {"a repeated section", full + "[Rep]\nValue=y\n"},
    };
    for (const Case& c : held) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ImportMoves(c.file), timeOnly);
    }
    // Each value below is one the mirror holds, but for another line.
    std::vector<std::string> crossed = fillers;
    std::swap(crossed[1], crossed[2]);
    crossed[1].replace(crossed[1].find("text of 2"), 9, "text of 1");
    crossed[2].replace(crossed[2].find("text of 1"), 9, "text of 2");
    // A repeat that differs from the line the reader takes leaves the
    // section to the long way at every import.
    struct Changed {
        std::string file;
        LPCWSTR section, key;
        const char* value;
        bool settles;
    } changed[] = {
        {join(crossed) + tail, u"Filler1", u"Value", "text of 2", true},
        {join(fillers) + "[Pair]\nA=two\nB=1\n[Rep]\nValue=x\nVALUE=x\n", u"Pair", u"A", "two",
         true},
        {join(fillers) + "[Pair]\nA=1\nB=two\n[Rep]\nValue=y\nVALUE=x\n", u"Rep", u"Value", "y",
         false},
    };
    for (const Changed& c : changed) {
        SCOPED_TRACE(Narrow(CString(c.section)));
        ImportMoves(full);
        EXPECT_GT(ImportMoves(c.file), timeOnly);
        EXPECT_EQ(Profile(c.section, c.key), c.value);
        if (c.settles) {
            EXPECT_EQ(ImportMoves(c.file), timeOnly);
        }
    }
    EXPECT_EQ(Profile(u"Filler2", u"Value"), "text of 2");
    EXPECT_FALSE(log.Has("ERROR"));
}

// Runs Sync on a thread of its own; a deadlocked Sync fails the test instead
// of hanging it (the thread is left behind).
bool SyncFinishes(LONG* result) {
    auto done = std::make_shared<std::promise<LONG>>();
    std::future<LONG> future = done->get_future();
    std::thread([done] { done->set_value(CBexaConfig::Sync()); }).detach();
    if (future.wait_for(std::chrono::seconds(120)) != std::future_status::ready) return false;
    *result = future.get();
    return true;
}

// Sync holds the file's lock while Import or Export take it again.
TEST_F(BexaConfigTest, SyncReentersItsOwnLock) {
    CBexaConfig::WriteProfileString(u"Info", u"SiteName", u"Harbour");
    LONG result = -1;
    ASSERT_TRUE(SyncFinishes(&result));
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(log.Has("Cfg: Export"));

    WriteFile("[Info]\nSiteName=Dock\n");
    std::filesystem::last_write_time(device.Fs() / "IPSM" / "zda.ini",
                                     std::filesystem::file_time_type::clock::now() +
                                         std::chrono::seconds(5));
    ASSERT_TRUE(SyncFinishes(&result));
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(log.Has("Cfg: Import"));
    EXPECT_EQ(Profile(u"Info", u"SiteName"), "Dock");

    // The lock was let go: another thread takes it at once.
    auto other = std::async(std::launch::async, [] {
        CNamedLock lock;
        return lock.LockFile(u"\\IPSM\\zda.ini", 0);
    });
    EXPECT_TRUE(other.get());
}

} // namespace

TEST_F(BexaConfigTest, RepeatedSectionsAndKeysMirrorWhatTheReaderReads) {
    WriteFile(
        "[Keep]\nA=1\n[Other]\nB=2\n[keep]\nA=2\nC=3\n[Dup]\nK=first\nk=second\nE=\nE=late\n");
    ASSERT_EQ(CBexaConfig::Sync(), 0);
    struct Read {
        LPCWSTR section, key;
        const char* value;
    };
    for (const Read& r :
         {Read{u"Keep", u"A", "1"}, Read{u"Keep", u"C", ""}, Read{u"Other", u"B", "2"},
          Read{u"Dup", u"K", "first"}, Read{u"Dup", u"E", ""}}) {
        WCHAR buffer[64];
        Ini::Get(r.section, r.key, u"", buffer, 64, g_szAgentIniPath);
        EXPECT_EQ(Narrow(CString(buffer)), r.value) << Narrow(CString(r.key));
        EXPECT_EQ(Profile(r.section, r.key), r.value) << Narrow(CString(r.key));
    }
    // An export of the mirror leaves the reading as it was.
    ASSERT_EQ(CBexaConfig::Export(FALSE), 0);
    Ini::RemoveProfile(g_szAgentIniPath, FALSE);
    WCHAR buffer[64];
    Ini::Get(u"Keep", u"A", u"", buffer, 64, g_szAgentIniPath);
    EXPECT_EQ(Narrow(CString(buffer)), "1");
    Ini::Get(u"Keep", u"C", u"", buffer, 64, g_szAgentIniPath);
    EXPECT_EQ(Narrow(CString(buffer)), "");
}
