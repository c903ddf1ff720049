// cedev as users run it: a separate process on a device root.
#include "ce/ce.h"
#include "ce/testing/fresh_device.h"
#include "run_cedev.h"
#include "tools/cedev/reg_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

namespace fs = std::filesystem;
using cedev::FormatKeyPath;
using cedev::FormatValueLine;

namespace {

void SetBytes(HKEY k, const char16_t* name, DWORD type, std::vector<BYTE> data) {
    ASSERT_EQ(RegSetValueEx(k, name, 0, type, data.data(), static_cast<DWORD>(data.size())),
              ERROR_SUCCESS);
}

HKEY Create(HKEY root, const char16_t* path) {
    HKEY k = nullptr;
    EXPECT_EQ(RegCreateKeyEx(root, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
              ERROR_SUCCESS);
    return k;
}

// A registry with what a plain text format gets wrong: creation order that is
// not alphabetical, names needing escapes, bytes that are not canonical text.
void FillTrickyRegistry() {
    HKEY x = Create(HKEY_LOCAL_MACHINE, u"Software\\Zeta\\Inner");
    RegCloseKey(Create(HKEY_LOCAL_MACHINE, u"Software\\alpha"));
    RegCloseKey(Create(HKEY_LOCAL_MACHINE, u"Software\\Zeta\\\"quoted\tname\\"));
    SetBytes(x, u"z-last-made-first", REG_SZ, {'z', 0, 0, 0});
    SetBytes(x, u"\\Windows\\Full Path.ini", REG_BINARY, {0, 1, 2, 0xFF});
    SetBytes(x, u"", REG_DWORD, {0xEF, 0xBE, 0xAD, 0xDE});
    SetBytes(x, u"unterminated", REG_SZ, {'h', 0, 'i', 0});
    SetBytes(x, u"odd type", 0x42, {9});
    SetBytes(x, u"multi", REG_MULTI_SZ, {'a', 0, 0, 0, 'b', 0, 0, 0, 0, 0});
    SetBytes(x, u"\u00c4 \xD800", REG_EXPAND_SZ, {'%', 0, 'x', 0, '%', 0, 0, 0});
    RegCloseKey(x);
    HKEY root = HKEY_CURRENT_USER;
    SetBytes(root, u"at the root", REG_NONE, {});
    RegCloseKey(Create(HKEY_USERS, u"Default\\Empty"));
}

TEST(Cedev, DumpImportDumpIsIdentical) {
    ce::testing::FreshDevice first;
    FillTrickyRegistry();
    CedevResult dump = RunCedev({"reg", "dump", first.Root().string()});
    ASSERT_EQ(dump.exit, 0) << dump.err;
    EXPECT_NE(dump.out.find("[HKEY_LOCAL_MACHINE\\Software\\Zeta\\\"\\\"quoted\\tname\"]"),
              std::string::npos)
        << dump.out;
    EXPECT_LT(dump.out.find("Software\\Zeta]"), dump.out.find("Software\\alpha]"));

    ce::testing::FreshDevice second;
    fs::path file = second.Root() / "dump.reg";
    std::ofstream(file, std::ios::binary) << dump.out;
    CedevResult import = RunCedev({"reg", "import", second.Root().string(), file.string()});
    ASSERT_EQ(import.exit, 0) << import.err;
    CedevResult again = RunCedev({"reg", "dump", second.Root().string()});
    ASSERT_EQ(again.exit, 0) << again.err;
    EXPECT_EQ(again.out, dump.out);

    // The bytes themselves came across, not only their text.
    HKEY k = nullptr;
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, u"Software\\Zeta\\Inner", 0, KEY_READ, &k),
              ERROR_SUCCESS);
    BYTE buf[8];
    DWORD type = 0, size = sizeof buf;
    ASSERT_EQ(RegQueryValueEx(k, u"UNTERMINATED", nullptr, &type, buf, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(type, REG_SZ);
    RegCloseKey(k);

    // One key's subtree alone.
    CedevResult part =
        RunCedev({"reg", "dump", second.Root().string(), "hklm\\software\\zeta\\inner"});
    ASSERT_EQ(part.exit, 0) << part.err;
    EXPECT_EQ(part.out.rfind("[HKEY_LOCAL_MACHINE\\Software\\Zeta\\Inner]\n", 0), 0u) << part.out;
    EXPECT_EQ(part.out.find("alpha"), std::string::npos);
}

// Value bytes at the edges of each text form: too short, odd, a NUL inside
// or missing, and characters that need an escape.
void FillEdgeValues() {
    HKEY x = Create(HKEY_LOCAL_MACHINE, u"Software\\Edges\\\"odd\\\x7f\U0001F600");
    SetBytes(x, u"one byte", REG_SZ, {0});
    SetBytes(x, u"odd bytes", REG_SZ, {'a', 0, 0});
    SetBytes(x, u"empty", REG_SZ, {0, 0});
    SetBytes(x, u"escapes", REG_SZ,
             {'\r', 0,    '\n', 0,    '\t', 0,    '"',  0,    '\\', 0,    0x7F, 0, 0x1F,
              0,    0x3D, 0xD8, 0x00, 0xDE, 0x00, 0xDC, 0xE9, 0,    0xAC, 0x20, 0, 0});
    SetBytes(x, u"expand unterminated", REG_EXPAND_SZ, {'%', 0});
    SetBytes(x, u"multi unterminated", REG_MULTI_SZ, {'a', 0, 0, 0});
    SetBytes(x, u"multi one NUL", REG_MULTI_SZ, {0, 0});
    SetBytes(x, u"multi odd", REG_MULTI_SZ, {'a', 0, 0, 0, 0});
    SetBytes(x, u"multi escapes", REG_MULTI_SZ, {'"', 0, 0, 0, ',', 0, 0, 0, 0, 0});
    SetBytes(x, u"dword zero", REG_DWORD, {0, 0, 0, 0});
    SetBytes(x, u"dword long", REG_DWORD, {1, 2, 3, 4, 5});
    SetBytes(x, u"qword", 11, {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE});
    std::vector<BYTE> all(256);
    for (size_t i = 0; i < all.size(); ++i)
        all[i] = static_cast<BYTE>(i);
    SetBytes(x, u"every byte", REG_BINARY, all);
    SetBytes(x, u"\r\n\"=", REG_SZ, {'v', 0, 0, 0});
    RegCloseKey(x);
}

// The dump of FillTrickyRegistry and FillEdgeValues, around the bytes 00 to
// ff of "every byte".
constexpr const char kFixtureDump[] = R"dump([HKEY_LOCAL_MACHINE\Software]

[HKEY_LOCAL_MACHINE\Software\Zeta]

[HKEY_LOCAL_MACHINE\Software\Zeta\Inner]
"z-last-made-first"="z"
"\\Windows\\Full Path.ini"=hex:00,01,02,ff
@=dword:deadbeef
"unterminated"=hex(1):68,00,69,00
"odd type"=hex(42):09
"multi"=multi:"a","b"
"Ä \uD800"=expand:"%x%"

[HKEY_LOCAL_MACHINE\Software\Zeta\"\"quoted\tname"]

[HKEY_LOCAL_MACHINE\Software\alpha]

[HKEY_LOCAL_MACHINE\Software\Edges]

[HKEY_LOCAL_MACHINE\Software\Edges\"\"odd"]

[HKEY_LOCAL_MACHINE\Software\Edges\"\"odd"\"\u007F😀"]
"one byte"=hex(1):00
"odd bytes"=hex(1):61,00,00
"empty"=""
"escapes"="\r\n\t\"\\\u007F\u001F😀\uDC00é€"
"expand unterminated"=hex(2):25,00
"multi unterminated"=hex(7):61,00,00,00
"multi one NUL"=multi:
"multi odd"=hex(7):61,00,00,00,00
"multi escapes"=multi:"\"",","
"dword zero"=dword:00000000
"dword long"=hex(4):01,02,03,04,05
"qword"=hex(b):10,32,54,76,98,ba,dc,fe
"every byte"=hex:)dump";
constexpr const char kFixtureDumpEnd[] = R"dump(
"\r\n\"="="v"

[HKEY_CURRENT_USER]
"at the root"=hex(0):

[HKEY_USERS\Default]

[HKEY_USERS\Default\Empty]

)dump";

// The dump's text on a fixture, byte for byte as cedev has always written it.
TEST(Cedev, DumpTextIsUnchanged) {
    ce::testing::FreshDevice device;
    FillTrickyRegistry();
    FillEdgeValues();
    std::string everyByte;
    for (int i = 0; i < 256; ++i) {
        char hex[4];
        std::snprintf(hex, sizeof hex, i ? ",%02x" : "%02x", i);
        everyByte += hex;
    }
    CedevResult dump = RunCedev({"reg", "dump", device.Root().string()});
    ASSERT_EQ(dump.exit, 0) << dump.err;
    EXPECT_EQ(dump.out, std::string(kFixtureDump) + everyByte + kFixtureDumpEnd);
}

// Names and data longer than the walk's first buffers: each entry comes once,
// whole, in its place.
TEST(Cedev, DumpTakesLongNamesAndData) {
    ce::testing::FreshDevice device;
    std::u16string longKey(600, u'k'), longName(1000, u'n');
    std::vector<BYTE> big(20000);
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<BYTE>(i * 7);
    HKEY k = Create(HKEY_LOCAL_MACHINE, (u"Long\\" + longKey).c_str());
    SetBytes(k, u"before", REG_DWORD, {1, 0, 0, 0});
    SetBytes(k, longName.c_str(), REG_BINARY, big);
    SetBytes(k, u"big", REG_BINARY, big);
    SetBytes(k, u"after", REG_DWORD, {2, 0, 0, 0});
    RegCloseKey(k);
    RegCloseKey(Create(HKEY_LOCAL_MACHINE, u"Long\\next"));
    CedevResult dump = RunCedev({"reg", "dump", device.Root().string(), "HKLM\\Long"});
    ASSERT_EQ(dump.exit, 0) << dump.err;
    std::string expected = "[HKEY_LOCAL_MACHINE\\Long]\n\n[" +
                           FormatKeyPath({HKEY_LOCAL_MACHINE, {u"Long", longKey}}) + "]\n" +
                           FormatValueLine(u"before", REG_DWORD, {1, 0, 0, 0}) + "\n" +
                           FormatValueLine(longName, REG_BINARY, big) + "\n" +
                           FormatValueLine(u"big", REG_BINARY, big) + "\n" +
                           FormatValueLine(u"after", REG_DWORD, {2, 0, 0, 0}) +
                           "\n\n[HKEY_LOCAL_MACHINE\\Long\\next]\n\n";
    EXPECT_EQ(dump.out, expected);
}

TEST(Cedev, ImportDeletesKeysAndValues) {
    ce::testing::FreshDevice device;
    FillTrickyRegistry();
    fs::path file = device.Root() / "change.reg";
    std::ofstream(file) << "[-HKLM\\Software\\Zeta]\n"
                           "[HKLM\\Software\\alpha]\n\"new\"=\"v\"\n\"new\"=-\n\"kept\"=dword:1\n";
    CedevResult r = RunCedev({"reg", "import", device.Root().string(), file.string()});
    ASSERT_EQ(r.exit, 0) << r.err;
    CedevResult dump = RunCedev({"reg", "dump", device.Root().string(), "HKLM\\Software"});
    EXPECT_EQ(dump.out, "[HKEY_LOCAL_MACHINE\\Software]\n\n"
                        "[HKEY_LOCAL_MACHINE\\Software\\alpha]\n\"kept\"=dword:00000001\n\n");
}

TEST(Cedev, MalformedImportNamesItsLineAndChangesNothing) {
    ce::testing::FreshDevice device;
    FillTrickyRegistry();
    std::string before = RunCedev({"reg", "dump", device.Root().string()}).out;
    fs::path file = device.Root() / "bad.reg";
    std::ofstream(file) << "[-HKLM\\Software]\n[HKLM\\New]\n\"ok\"=dword:1\n\n\"bad\"=dword:xyz\n";
    CedevResult r = RunCedev({"reg", "import", device.Root().string(), file.string()});
    EXPECT_EQ(r.exit, 1);
    EXPECT_NE(r.err.find(file.string() + ":5: "), std::string::npos) << r.err;
    EXPECT_EQ(RunCedev({"reg", "dump", device.Root().string()}).out, before);
}

TEST(Cedev, ImportTakesAUtf8ByteOrderMark) {
    ce::testing::FreshDevice device;
    fs::path file = device.Root() / "marked.reg";
    std::ofstream(file, std::ios::binary) << "\xEF\xBB\xBF[HKLM\\Software\\Marked]\r\n"
                                             "\"v\"=dword:00000007\r\n";
    CedevResult r = RunCedev({"reg", "import", device.Root().string(), file.string()});
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(RunCedev({"reg", "dump", device.Root().string(), "HKLM\\Software\\Marked"}).out,
              "[HKEY_LOCAL_MACHINE\\Software\\Marked]\n\"v\"=dword:00000007\n\n");
}

// A thousand levels on a stack of 192 KiB: more than a walk by recursion
// could go.
TEST(Cedev, ADeepRegistryDumpsOnASmallStack) {
    constexpr int kLevels = 1000;
    ce::testing::FreshDevice device;
    std::u16string path = u"Deep";
    for (int i = 1; i < kLevels; ++i)
        path += u"\\k";
    HKEY k = Create(HKEY_LOCAL_MACHINE, path.c_str());
    SetBytes(k, u"bottom", REG_DWORD, {1, 0, 0, 0});
    RegCloseKey(k);
    CedevResult dump =
        RunCedev({"reg", "dump", device.Root().string(), "HKLM\\Deep"}, {}, 192 * 1024);
    ASSERT_EQ(dump.exit, 0) << dump.err;
    std::string deepest = "[HKEY_LOCAL_MACHINE\\" + ce::Utf16ToUtf8(path) + "]\n";
    EXPECT_NE(dump.out.find(deepest + "\"bottom\"=dword:00000001\n\n"), std::string::npos);
    EXPECT_EQ(std::count(dump.out.begin(), dump.out.end(), '['), kLevels);
}

TEST(Cedev, InitLaysOutAPlainDevice) {
    ce::testing::FreshDevice scratch;
    fs::path root = scratch.Root() / "new" / "device";
    CedevResult r = RunCedev({"init", root.string()});
    ASSERT_EQ(r.exit, 0) << r.err;
    for (const char* dir : {"fs/Windows", "fs/Windows/Startup", "fs/Temp"})
        EXPECT_TRUE(fs::is_directory(root / dir)) << dir;
    EXPECT_TRUE(fs::exists(root / "registry.db"));
    ::setenv("TAGSTAGE_DEVICE_ROOT", root.c_str(), 1);
    EXPECT_EQ(ce::ProfileGet("Device", "OSMajor"), "5");
    EXPECT_EQ(ce::ProfileGet("Device", "OSMinor"), "2");
    EXPECT_EQ(ce::ProfileGet("Device", "PlatformType"), "PocketPC");
    EXPECT_EQ(ce::ProfileGet("Device", "Locale"), "0409");
    EXPECT_EQ(ce::ProfileGet("Module", "Path"), "\\Windows\\Tagstage.exe");
    EXPECT_EQ(ce::ProfileGet("Power", "ACLineStatus"), "1");
    EXPECT_TRUE(ce::ProfileHas("Volumes", "List"));
    EXPECT_EQ(ce::ProfileGet("Volumes", "List"), "");
    // A UUID of its own, from which the device ID is made.
    std::string uuid = ce::ProfileGet("Device", "HalUuid");
    EXPECT_EQ(uuid.size(), 32u);
    EXPECT_EQ(uuid.find_first_not_of("0123456789ABCDEF"), std::string::npos) << uuid;
    EXPECT_NE(uuid, std::string(32, '0'));
    fs::path other = scratch.Root() / "other";
    ASSERT_EQ(RunCedev({"init", other.string()}).exit, 0);
    ::setenv("TAGSTAGE_DEVICE_ROOT", other.c_str(), 1);
    EXPECT_NE(ce::ProfileGet("Device", "HalUuid"), uuid);
    ::setenv("TAGSTAGE_DEVICE_ROOT", root.c_str(), 1);
    // The resource libraries are installed exactly when they were built.
    for (const char* built : {TAGSTAGE_BRAND_DLL, TAGSTAGE_LANG_DLL}) {
        fs::path from(built);
        EXPECT_EQ(fs::exists(root / "fs/Windows" / from.filename()), fs::exists(from)) << built;
    }

    // Again on a prepared device: what a test set stays.
    ce::ProfileSet("Power", "ACLineStatus", "0");
    ASSERT_EQ(RunCedev({"init", root.string()}).exit, 0);
    EXPECT_EQ(ce::ProfileGet("Power", "ACLineStatus"), "0");
    EXPECT_EQ(ce::ProfileGet("Device", "HalUuid"), uuid);
}

TEST(Cedev, ProfileAndJournal) {
    ce::testing::FreshDevice device;
    std::string root = device.Root().string();
    ASSERT_EQ(RunCedev({"profile", "set", root, "Box", "Answer", "6 = yes"}).exit, 0);
    CedevResult get = RunCedev({"profile", "get", root, "box", "ANSWER"});
    EXPECT_EQ(get.exit, 0);
    EXPECT_EQ(get.out, "6 = yes\n");
    CedevResult missing = RunCedev({"profile", "get", root, "Box", "Other"});
    EXPECT_EQ(missing.exit, 1);
    EXPECT_NE(missing.err.find("no Other in [Box]"), std::string::npos);

    ce::JournalWrite("RESET soft");
    ce::JournalWrite("POWER off");
    CedevResult journal = RunCedev({"journal", root});
    EXPECT_EQ(journal.exit, 0);
    EXPECT_EQ(journal.out, "RESET soft\nPOWER off\n");
}

TEST(Cedev, BadUseFailsClearlyAndTouchesNothing) {
    ce::testing::FreshDevice scratch;
    fs::path cwd = scratch.Root() / "cwd", decoy = scratch.Root() / "decoy";
    fs::create_directories(cwd);
    fs::create_directories(decoy);
    ::setenv("TAGSTAGE_DEVICE_ROOT", decoy.c_str(), 1);
    std::string missing = (scratch.Root() / "missing").string();
    struct Case {
        std::vector<std::string> args;
        int exit;
        const char* message;
    };
    const Case cases[] = {
        {{}, 2, "no command"},
        {{"frobnicate"}, 2, "unknown command"},
        {{"init"}, 2, "init takes ROOT"},
        {{"reg", "dump"}, 2, "reg takes"},
        {{"reg", "dump", missing}, 1, "not a device root"},
        {{"reg", "dump", missing, "HKXX\\A"}, 2, "unknown root"},
        {{"reg", "import", missing, "/nonexistent.reg"},
         1,
         "cannot import /nonexistent.reg: no such file"},
        {{"reg", "import", missing, decoy.string()}, 1, "is a folder, not a file"},
        {{"profile", "get", missing, "S", "K"}, 1, "not a device root"},
        {{"profile", "set", missing, "S", "K=", "V"}, 2, "bad section or key"},
        {{"profile", "set", missing, "S", "K", "two\nlines"}, 2, "one line"},
        {{"journal", missing}, 1, "not a device root"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        CedevResult r = RunCedev(c.args, cwd.string());
        EXPECT_EQ(r.exit, c.exit);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    // Real work on a device root leaves the rest alone too.
    fs::path root = scratch.Root() / "dev";
    ASSERT_EQ(RunCedev({"init", root.string()}, cwd.string()).exit, 0);
    ASSERT_EQ(RunCedev({"reg", "dump", root.string()}, cwd.string()).exit, 0);
    ASSERT_EQ(RunCedev({"profile", "set", root.string(), "A", "B", "C"}, cwd.string()).exit, 0);
    EXPECT_FALSE(fs::exists(missing));
    EXPECT_TRUE(fs::is_empty(cwd));
    EXPECT_TRUE(fs::is_empty(decoy));
}

} // namespace
