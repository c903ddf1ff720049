// .reg export, import and search through DM 84 to 86 on a fresh device, and
// RegX's writer and cancel event directly.
#include "ce/testing/fresh_device.h"
#include "platform/testing/log_capture.h"
#include "script/dm/registry/reg_access.h"
#include "script/dm/registry/regx.h"
#include "script/dm/testing/dm_request.h"
#include "script/dm/testing/registry.h"
#include "script/dm/testing/script_host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

using ce::testing::FreshDevice;
using platform_testing::LogCapture;
using namespace dm_testing;

namespace {

std::string Utf16File(std::u16string_view text) {
    std::string out("\xFF\xFE", 2);
    for (char16_t c : text)
        out += char(c & 0xFF), out += char(c >> 8);
    return out;
}

// Every value type: "Default", a value with an empty name, quotes and
// backslashes, a 40-byte binary that wraps, an empty value, a multi-string,
// an unusual type; subkeys created out of order.
const char kTree[] = "[HKLM\\Software\\R\\b]\n\"x\"=\"in b\"\n[HKLM\\Software\\R\\A]\n"
                     "[HKLM\\Software\\R]\n\"q\"=\"a\\\"b\\\\c\"\n\"Default\"=\"d\"\n"
                     "@=\"empty name\"\n\"blob\"=hex:"
                     "00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,"
                     "14,15,16,17,18,19,1a,1b,1c,1d,1e,1f,20,21,22,23,24,25,26,27\n"
                     "\"e\"=hex:\n\"n\"=dword:12\n\"m\"=multi:\"x\",\"y\\u00e9\"\n"
                     "\"odd\"=hex(42):ff\n";

const char16_t kExported[] =
    u"Windows Registry Editor Version 5.00\r\n"
    u"\r\n[HKEY_LOCAL_MACHINE\\Software\\R]\r\n"
    u"@=\"d\"\r\n"
    u"\"\"=\"empty name\"\r\n"
    u"\"blob\"=hex:00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,14,15,16,\\\r\n"
    u"  17,18,19,1a,1b,1c,1d,1e,1f,20,21,22,23,24,25,26,27\r\n"
    u"\r\n"
    u"\"m\"=hex(7):78,00,00,00,79,00,e9,00,00,00,00,00\r\n"
    u"\"n\"=dword:00000012\r\n"
    u"\"odd\"=hex(66):ff\r\n"
    u"\"q\"=\"a\\\"b\\\\c\"\r\n"
    u"\r\n[HKEY_LOCAL_MACHINE\\Software\\R\\A]\r\n"
    u"\r\n[HKEY_LOCAL_MACHINE\\Software\\R\\b]\r\n"
    u"\"x\"=\"in b\"\r\n";

// A dump with the creation order taken out: an import creates in the file's
// sorted order. Keys and the values of each are sorted.
std::string Unordered(const std::string& dump) {
    std::vector<std::string> blocks;
    std::string line, block;
    std::vector<std::string> lines;
    auto endBlock = [&] {
        if (lines.empty()) return;
        std::sort(lines.begin() + 1, lines.end());
        std::string b;
        for (const auto& l : lines)
            b += l + "\n";
        blocks.push_back(b);
        lines.clear();
    };
    std::istringstream in(dump);
    while (std::getline(in, line)) {
        if (line.empty()) {
            endBlock();
            continue;
        }
        lines.push_back(line);
    }
    endBlock();
    std::sort(blocks.begin(), blocks.end());
    std::string out;
    for (const auto& b : blocks)
        out += b + "\n";
    return out;
}

// A value with empty data is written as an empty line, so no import brings
// it back.
std::string WithoutEmptyValue(std::string dump) {
    size_t at = dump.find("\"e\"=hex:\n");
    if (at != std::string::npos) dump.erase(at, 9);
    return dump;
}

class DMRegFiles : public ::testing::Test {
  protected:
    FreshDevice device_{"100"};
    TestHost host_{&RunEntryPoints()};
    CPCLocalSession* s_ = host_.Session();
    LogCapture log_;

    void TearDown() override { Ask(s_, 26); }

    DWORD Export(const char16_t* key, const char16_t* file, BYTE append, BYTE unicode,
                 const char16_t* newRoot = u"") {
        return Ask(s_, 84, Request().S(key).S(file).B(append).B(unicode).S(newRoot)).status;
    }
    DWORD Import(const char16_t* file) { return Ask(s_, 85, Request().S(file)).status; }
    void DeleteKey(const char16_t* parent, const char16_t* name) {
        ASSERT_EQ(Ask(s_, 82, Request().S(parent).B(4).S(name)).status, 0u);
    }
};

TEST_F(DMRegFiles, ExportWritesTheFileFormatExactly) {
    PrepareRegistry(kTree);
    // The stored spelling of every component below the root.
    ASSERT_EQ(Export(u"HKEY_LOCAL_MACHINE\\software\\r\\", u"\\r.reg", 0, 1), 0u);
    EXPECT_EQ(GetHost("r.reg"), Utf16File(kExported));

    // ANSI: the same text in the code page, multi-strings included.
    ASSERT_EQ(Export(u"HKEY_LOCAL_MACHINE\\Software\\R", u"\\a.reg", 0, 0), 0u);
    std::u16string ansi = kExported;
    ansi.replace(ansi.find(u"78,00,00,00,79,00,e9,00,00,00,00,00"), 35, u"78,00,79,e9,00,00");
    EXPECT_EQ(GetHost("a.reg"), ce::Utf16ToAnsi(ansi));

    // Appended: no second header. The root name stays as the caller gave it.
    ASSERT_EQ(Export(u"HKLM\\Software\\R\\A", u"\\a.reg", 1, 0), 0u);
    EXPECT_EQ(GetHost("a.reg"), ce::Utf16ToAnsi(ansi) + "\r\n[HKLM\\Software\\R\\A]\r\n");
}

TEST_F(DMRegFiles, ExportedFilesImportBackToTheSameValues) {
    PrepareRegistry(kTree);
    const std::string before = WithoutEmptyValue(Unordered(DumpRegistry("HKLM\\Software\\R")));
    for (BYTE unicode : {1, 0}) {
        SCOPED_TRACE(unicode ? "UTF-16" : "ANSI");
        ASSERT_EQ(Export(u"HKEY_LOCAL_MACHINE\\Software\\R", u"\\r.reg", 0, unicode), 0u);
        DeleteKey(u"HKLM\\Software", u"R");
        ASSERT_EQ(Import(u"\\r.reg"), 0u);
        EXPECT_EQ(Unordered(DumpRegistry("HKLM\\Software\\R")), before);
    }
}

// The Python reader and writer of tools/regfile, written from the format on
// its own: it checks an export against the tree cedev dumps, and writes the
// fixture that an import must turn back into the same tree.
int RegFileTool(const std::string& args) {
    std::string cmd = TAGSTAGE_TEST_PYTHON " '" + std::string(TAGSTAGE_TEST_SOURCE_DIR) +
                      "/tools/regfile/regfile.py' " + args;
    return std::system(cmd.c_str());
}

TEST_F(DMRegFiles, AnIndependentReaderConfirmsExportsAndWritesFixtures) {
    PrepareRegistry(kTree);
    const std::string root = ce::DeviceRoot().string();
    for (BYTE unicode : {1, 0}) {
        SCOPED_TRACE(unicode ? "UTF-16" : "ANSI");
        const std::string dump = DumpRegistry("HKLM\\Software\\R");
        std::ofstream(ce::DeviceRoot() / "dump.txt") << dump;
        ASSERT_EQ(Export(u"HKEY_LOCAL_MACHINE\\Software\\R", u"\\x.reg", 0, unicode), 0u);
        EXPECT_EQ(RegFileTool("check '" + root + "/fs/x.reg' '" + root + "/dump.txt'"), 0);
        ASSERT_EQ(RegFileTool("write '" + root + "/dump.txt' '" + root + "/fs/fixture.reg'" +
                              (unicode ? "" : " --ansi")),
                  0);
        DeleteKey(u"HKLM\\Software", u"R");
        ASSERT_EQ(Import(u"\\fixture.reg"), 0u);
        EXPECT_EQ(Unordered(DumpRegistry("HKLM\\Software\\R")), WithoutEmptyValue(Unordered(dump)));
    }
}

TEST_F(DMRegFiles, ExportUnderANewRootMakesACopy) {
    PrepareRegistry(kTree);
    ASSERT_EQ(Export(u"HKEY_LOCAL_MACHINE\\software\\r", u"\\c.reg", 0, 1,
                     u"HKEY_LOCAL_MACHINE\\Software\\Copy"),
              0u);
    ASSERT_EQ(Import(u"\\c.reg"), 0u);
    std::string original = WithoutEmptyValue(Unordered(DumpRegistry("HKLM\\Software\\R")));
    std::string copy = Unordered(DumpRegistry("HKLM\\Software\\Copy"));
    for (size_t at; (at = original.find("Software\\R")) != std::string::npos;)
        original.replace(at, 10, "Software\\Copy");
    EXPECT_EQ(copy, original);

    EXPECT_EQ(Export(u"HKLM\\Software\\R", u"\\d.reg", 0, 1, u"HKLM\\Software\\Copy"),
              DWORD(ERROR_ALREADY_EXISTS));
    EXPECT_TRUE(log_.Has("DM::RegExport:Key HKLM\\Software\\Copy already exists"));
    EXPECT_FALSE(Exists("d.reg"));
    EXPECT_EQ(Export(u"HKLM\\Software\\R", u"\\missing.reg", 1, 1), DWORD(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(Export(u"Software\\R", u"\\e.reg", 0, 1), DWORD(ERROR_INVALID_PARAMETER));
}

TEST_F(DMRegFiles, KeyPathsPastTheLimitFailTheExportUncut) {
    std::string deep = "HKLM\\Software\\L";
    while (deep.size() < 300)
        deep += "\\abcdefghij";
    PrepareRegistry("[" + deep + "]\n\"v\"=\"deep\"\n");
    EXPECT_NE(Export(u"HKLM\\Software\\L", u"\\l.reg", 0, 0), 0u);
    EXPECT_TRUE(log_.Has("RegX::ExportKey: Key path too long"));
    std::string file = GetHost("l.reg");
    for (size_t at = file.find('['); at != std::string::npos; at = file.find('[', at + 1))
        EXPECT_LT(file.find(']', at) - at, 261u) << "no cut path is written";
    EXPECT_EQ(file.find("deep"), std::string::npos);
    // The search passes the subtree by.
    Answer a = Ask(s_, 86,
                   Request()
                       .S(u"HKEY_LOCAL_MACHINE\\Software\\L")
                       .S(u"HKEY_LOCAL_MACHINE\\Software\\L")
                       .S(u"")
                       .S(u"deep")
                       .B(1)
                       .B(1)
                       .B(1)
                       .B(0));
    EXPECT_EQ(a.payload, std::string(4, '\0'));
}

TEST_F(DMRegFiles, ImportReadsEveryFormAndSkipsBadValues) {
    PutHost("in.reg", "Windows Registry Editor Version 5.00\r\n\r\n"
                      "; a comment\r\n"
                      "[HKEY_LOCAL_MACHINE\\Software\\I]\r\n"
                      "@=\"def\"\r\n"
                      "\"s\"=  \"a \\\"q\\\" \\\\ b\"\r\n"
                      "\"na\\\"me\"=dword:0000ABCD\r\n"
                      "\"bad\"=hex:01,zz\r\n"
                      "\"wrap\"=hex:01,02,\\\r\n"
                      "  03,1ff,\\\r\n"
                      "  04\r\n"
                      "\"m\"=hex(7):61,e9,00,00\r\n"
                      "\"x\"=hex(2):41,e9,00\r\n"
                      "\"nocolon\"=hex\r\n"
                      "\"other\"=something\r\n"
                      "[HKEY_CURRENT_USER\\Software\\I2]\r\n"
                      "\"ok\"=\"1\"\r\n");
    ASSERT_EQ(Import(u"\\in.reg"), 0u);
    EXPECT_EQ(DumpRegistry("HKLM\\Software\\I"),
              "[HKEY_LOCAL_MACHINE\\Software\\I]\n\"Default\"=\"def\"\n"
              "\"s\"=\"a \\\"q\\\" \\\\ b\"\n\"na\\\"me\"=dword:0000abcd\n"
              "\"wrap\"=hex:01,02,03,ff,04\n\"m\"=multi:\"a\xC3\xA9\"\n\"x\"=hex(2):41,e9,00\n\n");
    EXPECT_EQ(DumpRegistry("HKCU\\Software\\I2"),
              "[HKEY_CURRENT_USER\\Software\\I2]\n\"ok\"=\"1\"\n\n");
    EXPECT_TRUE(log_.Has("RegX:creating key Software\\I"));
}

TEST_F(DMRegFiles, ImportRefusesABadHeaderAndUnknownRoots) {
    struct Case {
        const char* what;
        std::string file;
        const char* logged;
    } cases[] = {
        {"the header in lower case", "windows registry editor version 5.00\r\n",
         "RegX:invalid file format"},
        {"an empty file", "", nullptr},
        {"a short root name", "Windows Registry Editor Version 5.00\r\n[HKLM\\Software\\X]\r\n",
         "RegX:Unknown root key"},
        {"a root in lower case",
         "Windows Registry Editor Version 5.00\r\n[hkey_local_machine\\Software\\X]\r\n",
         "RegX:Unknown root key"},
    };
    for (const Case& c : cases) {
        PutHost("bad.reg", c.file);
        EXPECT_NE(Import(u"\\bad.reg"), 0u) << c.what;
        if (c.logged) {
            EXPECT_TRUE(log_.Has(c.logged)) << c.what;
        }
    }
    EXPECT_NE(Import(u"\\none.reg"), 0u);
    EXPECT_TRUE(log_.Has("RegX::Cannot open file"));
}

TEST_F(DMRegFiles, TwoTierDeviceImportSkipsRestrictedKeys) {
    DM::ForgetTwoTierState();
    ASSERT_TRUE(InstallQueryPolicy(0));
    PutHost("t.reg", "Windows Registry Editor Version 5.00\r\n"
                     "[HKEY_LOCAL_MACHINE\\Init]\r\n\"Launch99\"=\"evil.exe\"\r\n"
                     "[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Catalog\\x]\r\n\"a\"=\"b\"\r\n"
                     "[HKEY_LOCAL_MACHINE\\Software\\Fine]\r\n\"a\"=\"b\"\r\n");
    EXPECT_EQ(Import(u"\\t.reg"), 0u);
    EXPECT_TRUE(log_.Has("RegX:Restricted key: HKEY_LOCAL_MACHINE\\Init"));
    EXPECT_EQ(DumpRegistry("HKLM\\Init"), "cedev: no key HKEY_LOCAL_MACHINE\\Init\n");
    EXPECT_EQ(DumpRegistry("HKLM\\Software\\Fine"),
              "[HKEY_LOCAL_MACHINE\\Software\\Fine]\n\"a\"=\"b\"\n\n");
    EXPECT_EQ(DumpRegistry("HKLM\\Software\\Microsoft\\Catalog"),
              "cedev: no key HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Catalog\n");
    DM::ForgetTwoTierState();
}

struct Hit {
    std::string key, value;
    bool operator==(const Hit&) const = default;
};

class DMRegSearch : public DMRegFiles {
  protected:
    // Searches from the last hit until nothing more is found.
    std::vector<Hit> Walk(const char16_t* text, BYTE keys, BYTE values, BYTE data, BYTE whole) {
        std::vector<Hit> hits;
        std::u16string startKey = u"HKLM\\Software\\S", startValue;
        for (int guard = 0; guard < 50; guard++) {
            Answer a = Ask(s_, 86,
                           Request()
                               .S(u"HKLM\\Software\\S")
                               .S(startKey)
                               .S(startValue)
                               .S(text)
                               .B(keys)
                               .B(values)
                               .B(data)
                               .B(whole));
            MB mb;
            mb.Append(a.payload.data(), int(a.payload.size()));
            DMArgs r(mb);
            if (r.U32() != 1) break;
            startKey = r.String();
            startValue = r.String();
            hits.push_back({ce::Utf16ToUtf8(startKey), ce::Utf16ToUtf8(startValue)});
        }
        return hits;
    }
};

TEST_F(DMRegSearch, SuccessiveSearchesWalkEveryMatchInOrder) {
    PrepareRegistry("[HKLM\\Software\\S\\zeta]\n\"v\"=\"the cat sat\"\n"
                    "[HKLM\\Software\\S\\Cat]\n\"catalog\"=\"x\"\n\"m\"=multi:\"dog\",\"cat\"\n"
                    "[HKLM\\Software\\S\\Cat\\kitten]\n"
                    "[HKLM\\Software\\S]\n\"Cat\"=\"concatenate\"\n\"n\"=dword:1\n");
    const std::string s = "HKLM\\Software\\S";
    EXPECT_EQ(Walk(u"CAT", 1, 1, 1, 0), (std::vector<Hit>{{s, "Cat"},
                                                          {s + "\\Cat", ""},
                                                          {s + "\\Cat", "catalog"},
                                                          {s + "\\Cat", "m"},
                                                          {s + "\\zeta", "v"}}));
    EXPECT_EQ(
        Walk(u"cat", 1, 1, 1, 1),
        (std::vector<Hit>{{s, "Cat"}, {s + "\\Cat", ""}, {s + "\\Cat", "m"}, {s + "\\zeta", "v"}}))
        << "whole words: not inside catalog or concatenate";
    EXPECT_EQ(Walk(u"cat", 0, 0, 1, 0),
              (std::vector<Hit>{{s, "Cat"}, {s + "\\Cat", "m"}, {s + "\\zeta", "v"}}))
        << "data only";
    EXPECT_EQ(Walk(u"kit", 1, 0, 0, 0), (std::vector<Hit>{{s + "\\Cat\\kitten", ""}}));
    EXPECT_TRUE(Walk(u"nothing", 1, 1, 1, 0).empty());
}

TEST(RegXText, WholeWordsAndAssignmentsAndHexLists) {
    EXPECT_NE(RegX::MatchText(u"a cat here", u"cat", 1), nullptr);
    EXPECT_EQ(RegX::MatchText(u"cats", u"cat", 1), nullptr);
    EXPECT_NE(RegX::MatchText(u"cats, cat.", u"cat", 1), nullptr) << "a later occurrence";
    EXPECT_NE(RegX::MatchText(u"CATS", u"cat", 0), nullptr);
    EXPECT_EQ(RegX::FindAssignment(u"\"a=b\"=x"), 5u);
    EXPECT_EQ(RegX::FindAssignment(u"\"a\\\"=b\"=x"), 7u);
    EXPECT_EQ(RegX::FindAssignment(u"\"no assignment"), std::u16string::npos);
    std::string bytes;
    BOOL more = FALSE;
    EXPECT_TRUE(RegX::ParseHexList(u" 0a,\t1234 ,\\", bytes, &more));
    EXPECT_EQ(bytes, std::string("\x0a\x34", 2));
    EXPECT_TRUE(more);
    EXPECT_FALSE(RegX::ParseHexList(u"01,,g", bytes, &more));
}

TEST(RegXWriter, AWriteErrorFailsTheExport) {
    FreshDevice device;
    dm_testing::PutHost("ro.reg", "");
    CDOSMgr owner;
    RegX regx(&owner);
    regx.m_hFile = CreateFile(u"\\ro.reg", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(regx.m_hFile, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(regx.Export(u"HKEY_LOCAL_MACHINE", TRUE, u"HKEY_LOCAL_MACHINE"));
    EXPECT_NE(GetLastError(), 0u);
    CloseHandle(regx.m_hFile);
}

TEST(RegXWriter, TheOwnersCancelEventStopsExportAndImport) {
    FreshDevice device;
    HKEY key = nullptr;
    RegCreateKeyEx(HKEY_LOCAL_MACHINE, u"Software\\C\\sub", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                   &key, nullptr);
    RegCloseKey(key);
    dm_testing::PutHost("c.reg", "Windows Registry Editor Version 5.00\r\n"
                                 "[HKEY_LOCAL_MACHINE\\Software\\New]\r\n");
    CDOSMgr owner;
    owner.m_hCancel = CreateEvent(nullptr, TRUE, TRUE, nullptr);
    RegX exporter(&owner);
    EXPECT_FALSE(exporter.Export(u"HKEY_LOCAL_MACHINE\\Software\\C", TRUE,
                                 u"HKEY_LOCAL_MACHINE\\Software\\C"));
    RegX importer(&owner);
    EXPECT_FALSE(importer.Import(u"\\c.reg"));
    EXPECT_NE(RegOpenKeyEx(HKEY_LOCAL_MACHINE, u"Software\\New", 0, KEY_READ, &key), ERROR_SUCCESS);
    CloseHandle(owner.m_hCancel);
    owner.m_hCancel = nullptr;
}

} // namespace
