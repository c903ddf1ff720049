// Registry and certificate scripts through the script host on a prepared
// device root: the reply entries of each command and the registry (dumped
// with cedev) or the certificate stores after.
#include "ce/testing/fresh_device.h"
#include "script/dm/testing/certs.h"
#include "script/dm/testing/com_libraries.h"
#include "script/dm/testing/dm_request.h"
#include "script/dm/testing/registry.h"
#include "script/dm/testing/script_host.h"

#include <gtest/gtest.h>

using ce::testing::FreshDevice;
using namespace dm_testing;

namespace {

const char kPrepared[] = "[HKLM\\Software\\X\\Sub\\Deep]\n"
                         "[HKLM\\Software\\X]\n\"Old\"=\"was\"\n\"Gone\"=dword:1\n"
                         "[HKLM\\Software\\T]\n\"S\"=\"text\"\n\"D\"=dword:5\n\"B\"=hex:01\n"
                         "\"E\"=hex:\n\"M\"=multi:\"a\"\n"
                         "[HKLM\\SOFTWARE\\Apps\\A1]\n\"Instl\"=dword:1\n"
                         "[HKLM\\SOFTWARE\\Apps\\A2]\n\"Instl\"=dword:0\n"
                         "[HKLM\\SOFTWARE\\Apps\\A3]\n\"Instl\"=\"1\"\n"
                         "[HKLM\\SOFTWARE\\Apps\\A4\\Sub]\n[HKLM\\SOFTWARE\\Apps\\A4]\n"
                         "\"Instl\"=dword:1\n";

struct Case {
    const char* what;
    const char16_t* script;
    Lines reply;
    const char* key; // dumped after, when set
    const char* dump;
};

void RunCase(const Case& c) {
    SCOPED_TRACE(c.what);
    FreshDevice device("100");
    PlaceResourceLibraries();
    PrepareRegistry(kPrepared);
    ASSERT_TRUE(BuildComLibraries());
    TestHost host(&RunEntryPoints());
    Lines got = Play(host, c.script);
    EXPECT_EQ(got, c.reply) << Joined(got);
    if (c.key) {
        EXPECT_EQ(DumpRegistry(c.key), c.dump);
    }
    Ask(host.Session(), 26);
}

TEST(RegistryScripts, ValuesAndKeysAreSetAndRead) {
    const Case cases[] = {
        {"regset of a new and an existing value, a DWORD and a key",
         u"regset HKLM\\Software\\X Name hello\nregset HKLM\\Software\\X Old \"now it is\"\n"
         u"regset 1:\\HKLM\\Software\\X Count dword:5\nregset HKLM\\Software\\X New\n"
         u"regset HKLM\\Software\\X New\nregset HKLM\\Software\\X\n",
         {"", "", "", "", "Error setting registry", ""},
         "HKLM\\Software\\X",
         // A replaced value is deleted and written again: it comes last.
         "[HKEY_LOCAL_MACHINE\\Software\\X]\n\"Gone\"=dword:00000001\n\"Name\"=\"hello\"\n"
         "\"Old\"=\"now it is\"\n\"Count\"=dword:00000005\n\n"
         "[HKEY_LOCAL_MACHINE\\Software\\X\\Sub]\n\n[HKEY_LOCAL_MACHINE\\Software\\X\\Sub\\Deep]"
         "\n\n"
         "[HKEY_LOCAL_MACHINE\\Software\\X\\New]\n\n"},
        {"regget of each type",
         u"regget HKLM\\Software\\T S\nregget hklm\\software\\t D\nregget HKLM\\Software\\T B\n"
         u"regget HKLM\\Software\\T E\nregget HKLM\\Software\\T M\nregget HKLM\\Software\\T none\n",
         {"text", "dword: 5", "Unsupported value type", "Unsupported value type",
          "Error getting registry value"},
         nullptr,
         nullptr},
        {"registry paths that are not ones",
         u"regset 0:\\HKLM\\Software\\X a b\nregset HKXX\\Software a b\nregget 1:\\ a\n"
         u"regsave 1:\\f.reg 0:\\HKLM\n",
         {"The registry path must start with a drive number, 1: to 9:.", "Invalid registry path.",
          "Invalid registry path.", "Registry paths must start with a drive number, 1: to 9:."},
         nullptr,
         nullptr},
        {"regdelkey and regdelval, and their refusals",
         u"regdelkey HKLM\\Software\\X\\Sub\nregdelkey HKLM\nregdelkey HKLM\\Software\\Missing\n"
         u"regdelval HKLM\\Software\\X\\Gone\nregdelval HKLM\\Software\\X\\Gone\n",
         {"", "A subkey is required; a hive alone cannot be used.",
          "Cannot delete the registry key.", "", "", "Cannot delete the registry value.", ""},
         "HKLM\\Software\\X",
         "[HKEY_LOCAL_MACHINE\\Software\\X]\n\"Old\"=\"was\"\n\n"},
        {"appslist", u"appslist\n", {"A1", "A4"}, nullptr, nullptr},
    };
    for (const Case& c : cases)
        RunCase(c);
}

TEST(RegistryScripts, LibrariesAreRegisteredWithEachOutcome) {
    const Case cases[] = {
        {"registerdll",
         u"registerdll \\com\\ok.dll\nregisterdll -U 1:\\com\\ok.dll\nregisterdll \\com\\fail.dll\n"
         u"registerdll \\com\\none.dll\nregisterdll -u \\com\\oom.dll\nregisterdll\n",
         {"Error registering dll.", "Error registering dll.", "Error registering dll.",
          "Invalid command syntax.\r\n"},
         nullptr,
         nullptr},
    };
    for (const Case& c : cases)
        RunCase(c);
}

TEST(RegistryScripts, RegistryFilesAreSavedLoadedAndImaged) {
    const Case cases[] = {
        {"regsave of one key, then regload from the current folder",
         u"regsave -a 1:\\t.reg HKLM\\Software\\X\nregdelkey HKLM\\Software\\X\nmkdir \\Temp\n"
         u"copy \\t.reg \\Temp\\f.reg\ncd \\Temp\nregload f.reg\n",
         {"", "", "", "1:\\Temp\\f.reg", "1 file(s) copied.", "", ""},
         "HKLM\\Software\\X",
         // The file holds the values sorted: they come back in that order.
         "[HKEY_LOCAL_MACHINE\\Software\\X]\n\"Gone\"=dword:00000001\n\"Old\"=\"was\"\n\n"
         "[HKEY_LOCAL_MACHINE\\Software\\X\\Sub]\n\n[HKEY_LOCAL_MACHINE\\Software\\X\\Sub\\Deep]"
         "\n\n"},
        {"regload of a file that is not one",
         u"regload \\none.reg\n",
         {"Cannot load the registry file.", ""},
         nullptr,
         nullptr},
        {"exportimg /r, without /r, and a bad option",
         u"exportimg /r img\nexportimg /C\nexportimg /x\n",
         {"OK", "can not export File System Image File", "Invalid Parameters"},
         nullptr,
         nullptr},
    };
    for (const Case& c : cases)
        RunCase(c);
}

TEST(RegistryScripts, SaveOfEveryHiveAndImageFiles) {
    FreshDevice device("100");
    PlaceResourceLibraries();
    PrepareRegistry(std::string(kPrepared) + "[HKCU\\Software\\U]\n\"u\"=\"1\"\n"
                                             "[HKCR\\.txt]\n\"c\"=\"1\"\n[HKU\\Default]\n");
    TestHost host(&RunEntryPoints());
    EXPECT_EQ(Play(host, u"regsave -a 1:\\r.reg *\nexportimg /r img\nexportimg\n"),
              (Lines{"", "OK", "can not export File System Image File"}));
    std::string all = GetHost("r.reg");
    EXPECT_EQ(all.find("Windows Registry Editor Version 5.00\r\n"), 0u);
    EXPECT_EQ(all.rfind("Windows Registry Editor"), 0u) << "one header: the first without append";
    size_t cr = all.find("[HKEY_CLASSES_ROOT]"), cu = all.find("[HKEY_CURRENT_USER]"),
           lm = all.find("[HKEY_LOCAL_MACHINE]");
    EXPECT_TRUE(cr < cu && cu < lm && lm != std::string::npos) << all.substr(0, 200);
    EXPECT_EQ(all.find("[HKEY_USERS]"), std::string::npos);

    std::string img = GetHost("img.reg");
    ASSERT_GT(img.size(), 2u);
    EXPECT_EQ(img.substr(0, 2), "\xFF\xFE");
    std::u16string text;
    for (size_t i = 2; i + 1 < img.size(); i += 2)
        text += char16_t(BYTE(img[i]) | BYTE(img[i + 1]) << 8);
    size_t lm16 = text.find(u"[HKEY_LOCAL_MACHINE]"), cu16 = text.find(u"[HKEY_CURRENT_USER]"),
           cr16 = text.find(u"[HKEY_CLASSES_ROOT]"), u16 = text.find(u"[HKEY_USERS]");
    EXPECT_TRUE(lm16 < cu16 && cu16 < cr16 && cr16 < u16 && u16 != std::u16string::npos);
    EXPECT_NE(text.find(u"[HKEY_USERS\\Default]"), std::u16string::npos);
    EXPECT_FALSE(Exists("devimage.reg"));
    EXPECT_FALSE(Exists("devimage.fil"));
    // Keys of one value each: an import creates values in the file's order.
    const std::string hives =
        DumpRegistry("HKCU") + DumpRegistry("HKCR") + DumpRegistry("HKLM\\SOFTWARE\\Apps");
    Ask(host.Session(), 26);

    // The file of "*" recreates the hives' values on a fresh device.
    FreshDevice fresh("100");
    PlaceResourceLibraries();
    PutHost("r.reg", all);
    TestHost other(&RunEntryPoints());
    EXPECT_EQ(Play(other, u"regload 1:\\r.reg\n"), Lines{""});
    EXPECT_EQ(DumpRegistry("HKCU") + DumpRegistry("HKCR") + DumpRegistry("HKLM\\SOFTWARE\\Apps"),
              hives);
    Ask(other.Session(), 26);
}

TEST(CertificateScripts, CertificatesAreImportedIntoEachLocationAndDeleted) {
    FreshDevice device("100");
    PlaceResourceLibraries();
    TestCerts certs;
    TestHost host(&RunEntryPoints());
    struct Location {
        const char16_t* stype;
        DWORD flag;
    } locations[] = {
        {u"", 0x10000},
        {u"-stype CSSCU", 0x10000},
        {u"-stype cssLM", 0x10000},
        {u"-stype CSSCS", 0x40000},
        {u"-stype CSSCUGP", 0x70000},
        {u"-stype CSSLM", 0x20000},
        {u"-stype CSSLME", 0x90000},
        {u"-stype CSSLMGP", 0x80000},
        {u"-stype CSSS", 0x50000},
        {u"-stype CSSU", 0x60000},
    };
    for (const Location& l : locations) {
        SCOPED_TRACE(ce::Utf16ToUtf8(l.stype));
        std::u16string script =
            u"certimport -cert 1:\\certs\\leaf.pfx -pwd \"secret\" -storage CA " +
            std::u16string(l.stype) + u"\n";
        EXPECT_EQ(Play(host, script.c_str()), Lines{});
        EXPECT_EQ(StoreSubjects(u"CA", l.flag), Lines{"Leaf Cert"});
        script = u"certdelete -issuer \"Leaf Cert\" -sn " + ce::Utf8ToUtf16(certs.leafSerial) +
                 u" -storage CA " + std::u16string(l.stype) + u"\n";
        Play(host, script.c_str());
        EXPECT_TRUE(StoreSubjects(u"CA", l.flag).empty());
    }
    EXPECT_EQ(Play(host, u"certimport -cert \\certs\\self.pem -storage MY+Root\n"
                         u"certimport -cert 1:\\certs\\self.der -storage "
                         u"ROOTSTORE_NAME_LONGER_THAN_20 -stype CSSLM\n"
                         u"certimport -storage MY\ncertdelete -issuer x\n"),
              (Lines{"Invalid command syntax.\r\n", "Invalid command syntax.\r\n"}));
    EXPECT_EQ(StoreSubjects(u"Root", 0x10000), Lines{"Self Cert"});
    EXPECT_EQ(StoreSubjects(u"MY", 0x10000), Lines{"Self Cert"});
    EXPECT_EQ(StoreSubjects(u"MY", 0x20000), Lines{"Self Cert"});
    Play(host, u"certdelete -issuer \"Self Cert\" -sn ANY\n");
    EXPECT_TRUE(StoreSubjects(u"MY", 0x10000).empty());
    EXPECT_TRUE(StoreSubjects(u"Root", 0x10000).empty()) << "the self-signed copy in Root goes";
    EXPECT_EQ(StoreSubjects(u"MY", 0x20000), Lines{"Self Cert"});
    Ask(host.Session(), 26);
}

} // namespace
