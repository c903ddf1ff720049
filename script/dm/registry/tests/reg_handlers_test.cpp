// The DM registry handlers 80 to 83 through the script server's client
// session on a fresh device: root names, listings, single values, changes,
// cut requests and the two-tier refusals.
#include "ce/testing/fresh_device.h"
#include "platform/log.h"
#include "platform/testing/log_capture.h"
#include "script/dm/registry/reg_access.h"
#include "script/dm/testing/dm_request.h"
#include "script/dm/testing/registry.h"
#include "script/dm/testing/script_host.h"

#include <gtest/gtest.h>

using ce::testing::FreshDevice;
using platform_testing::LogCapture;
using namespace dm_testing;

namespace {

// The reply's listings in a comparable form.
std::vector<std::string> KeyListing(const std::string& payload) {
    MB mb;
    mb.Append(payload.data(), int(payload.size()));
    DMArgs a(mb);
    std::vector<std::string> out;
    for (DWORD n = a.U32(); n > 0 && !a.Short(); n--) {
        std::string name = ce::Utf16ToUtf8(a.String());
        out.push_back(name + ":" + std::to_string(a.Byte()));
    }
    return out;
}

std::vector<std::string> ValueListing(const std::string& payload) {
    MB mb;
    mb.Append(payload.data(), int(payload.size()));
    DMArgs a(mb);
    std::vector<std::string> out;
    for (DWORD n = a.U32(); n > 0 && !a.Short(); n--) {
        std::string name = ce::Utf16ToUtf8(a.String());
        DWORD type = a.U32();
        std::string data = a.Blob();
        std::string hex;
        for (char c : data) {
            char b[4];
            std::snprintf(b, sizeof b, "%02x", BYTE(c));
            hex += b;
        }
        out.push_back(name + "/" + std::to_string(type) + "/" + hex);
    }
    return out;
}

class DMRegistry : public ::testing::Test {
  protected:
    FreshDevice device_{"100"};
    TestHost host_{&RunEntryPoints()};
    CPCLocalSession* s_ = host_.Session();
    LogCapture log_;

    void SetUp() override { DM::ForgetTwoTierState(); }
    void TearDown() override {
        Ask(s_, 26);
        DM::ForgetTwoTierState();
    }

    DWORD Status(int code, const Request& r) { return Ask(s_, code, r).status; }
    Request Set(const char16_t* key, BYTE op, const char16_t* name) {
        Request r;
        r.S(key).B(op).S(name);
        return r;
    }
};

TEST(RegRootKey, LongAndShortNamesArePrefixesWithoutCase) {
    struct Case {
        const char16_t* path;
        HKEY root;
        const char16_t* subkey;
    } cases[] = {
        {u"HKEY_LOCAL_MACHINE\\Software\\X", HKEY_LOCAL_MACHINE, u"Software\\X"},
        {u"hklm\\Software", HKEY_LOCAL_MACHINE, u"Software"},
        {u"HKEY_CURRENT_USER", HKEY_CURRENT_USER, u"\\"},
        {u"hkcr\\.txt", HKEY_CLASSES_ROOT, u".txt"},
        {u"HKEY_USERS\\Default", HKEY_USERS, u"Default"},
        // A first component that only begins with a short name still names
        // its root; the subkey starts one character after the name.
        {u"HKLMX\\Soft", HKEY_LOCAL_MACHINE, u"\\Soft"},
        {u"HKU\\x", nullptr, u""},
        {u"Software", nullptr, u""},
    };
    for (const Case& c : cases) {
        std::u16string subkey;
        HKEY root = ParseRegRootKey(c.path, &subkey);
        EXPECT_EQ(root, c.root) << ce::Utf16ToUtf8(c.path);
        if (root) {
            EXPECT_EQ(subkey, c.subkey) << ce::Utf16ToUtf8(c.path);
        }
    }
}

TEST(RegRestricted, PrefixesEndAtABackslash) {
    EXPECT_TRUE(IsRestrictedRegKey(HKEY_LOCAL_MACHINE, u"\\Drivers\\BuiltIn"));
    EXPECT_TRUE(IsRestrictedRegKey(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Catalog"));
    EXPECT_TRUE(IsRestrictedRegKey(HKEY_LOCAL_MACHINE, u"loader"));
    EXPECT_FALSE(IsRestrictedRegKey(HKEY_LOCAL_MACHINE, u"DriversX"));
    EXPECT_FALSE(IsRestrictedRegKey(HKEY_LOCAL_MACHINE, u"Software\\Microsoft"));
    EXPECT_TRUE(IsRestrictedRegKey(HKEY_CURRENT_USER, u"Security\\x"));
    EXPECT_FALSE(IsRestrictedRegKey(HKEY_CURRENT_USER, u"Init"));
    EXPECT_FALSE(IsRestrictedRegKey(HKEY_CLASSES_ROOT, u"security"));
}

TEST_F(DMRegistry, KeysAndValuesAreListedWithTheirTerminatorsFixed) {
    PrepareRegistry("[HKLM\\Software\\T\\b]\n[HKLM\\Software\\T\\A\\deep]\n"
                    "[HKLM\\Software\\T]\n\"z\"=dword:5\n\"Default\"=\"d\"\n"
                    "\"a\"=hex(1):41,00\n\"m\"=hex(7):41,00,00,00\n\"e\"=hex:\n");
    Answer keys = Ask(s_, 80, Request().S(u"hklm\\software\\t"));
    ASSERT_EQ(keys.status, 0u);
    EXPECT_EQ(KeyListing(keys.payload), (std::vector<std::string>{"b:0", "A:1"}))
        << "creation order, the has-subkeys byte";

    Answer values = Ask(s_, 81, Request().S(u"HKEY_LOCAL_MACHINE\\Software\\T"));
    ASSERT_EQ(values.status, 0u);
    EXPECT_EQ(ValueListing(values.payload),
              (std::vector<std::string>{"Default/1/64000000", "z/4/05000000", "a/1/41000000",
                                        "m/7/4100000000000000", "e/3/"}));

    Answer one = Ask(s_, 83, Request().S(u"HKLM\\Software\\T").S(u"a"));
    EXPECT_EQ(one.status, 0u);
    EXPECT_EQ(one.payload, std::string("\0\0\0\1\0\0\0\4A\0\0\0", 12))
        << "u32 type, u32 size raised by 2, the bytes";

    EXPECT_EQ(Status(83, Request().S(u"HKLM\\Software\\T").S(u"none")),
              DWORD(ERROR_FILE_NOT_FOUND));
    EXPECT_FALSE(log_.Has("RegGetValue: RegQueryValueEx")) << "a missing value is not logged";
    EXPECT_EQ(Status(80, Request().S(u"HKLM\\Software\\Missing")), DWORD(ERROR_FILE_NOT_FOUND));
    EXPECT_TRUE(log_.Has("DM::OpenRegKey: Error 2 opening key \"HKLM\\Software\\Missing\""));
    EXPECT_EQ(Status(81, Request().S(u"Software")), DWORD(ERROR_INVALID_PARAMETER));
}

TEST_F(DMRegistry, OperationsCreateReplaceAndDeleteValuesAndKeys) {
    PrepareRegistry("[HKLM\\Software\\T\\Sub\\Deep]\n[HKLM\\Software\\T]\n\"v\"=\"old\"\n");
    const char16_t* t = u"HKLM\\Software\\T";
    EXPECT_EQ(Status(82, Set(t, 0, u"v").U(REG_DWORD).U(7)), DWORD(ERROR_ALREADY_EXISTS));
    EXPECT_EQ(Status(82, Set(t, 1, u"none").U(REG_DWORD).U(7)), DWORD(ERROR_FILE_NOT_FOUND));
    EXPECT_TRUE(log_.Has("DM::RegSet:Error 2 deleting value HKLM\\Software\\T\\none"));
    EXPECT_EQ(Status(82, Set(t, 1, u"v").U(REG_BINARY).Raw(std::string("\0\0\0\2\xAB\xCD", 6))),
              0u);
    EXPECT_EQ(Status(82, Set(t, 0, u"n").U(REG_DWORD).U(0x1234)), 0u);
    EXPECT_EQ(Status(82, Set(t, 0, u"odd").U(42).Raw(std::string("\0\0\0\1\x7F", 5))), 0u);
    EXPECT_EQ(Status(82, Set(t, 3, u"Sub")), DWORD(ERROR_ALREADY_EXISTS));
    EXPECT_EQ(Status(82, Set(t, 3, u"New")), 0u);
    EXPECT_EQ(Status(82, Set(t, 9, u"v")), 0u) << "operations past 4 do nothing";
    EXPECT_EQ(DumpRegistry("HKLM\\Software\\T"),
              "[HKEY_LOCAL_MACHINE\\Software\\T]\n\"v\"=hex:ab,cd\n\"n\"=dword:00001234\n"
              "\"odd\"=hex(2a):7f\n\n[HKEY_LOCAL_MACHINE\\Software\\T\\Sub]\n\n"
              "[HKEY_LOCAL_MACHINE\\Software\\T\\Sub\\Deep]\n\n"
              "[HKEY_LOCAL_MACHINE\\Software\\T\\New]\n\n");
    EXPECT_EQ(Status(82, Set(t, 2, u"v")), 0u);
    EXPECT_EQ(Status(82, Set(t, 2, u"v")), DWORD(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(Status(82, Set(t, 4, u"Sub")), 0u) << "the subtree goes with the key";
    EXPECT_EQ(DumpRegistry("HKLM\\Software\\T"),
              "[HKEY_LOCAL_MACHINE\\Software\\T]\n\"n\"=dword:00001234\n\"odd\"=hex(2a):7f\n\n"
              "[HKEY_LOCAL_MACHINE\\Software\\T\\New]\n\n");
}

TEST_F(DMRegistry, RequestsCutShortAreRefusedUnread) {
    PrepareRegistry("[HKLM\\Software\\T]\n");
    const char16_t* t = u"HKLM\\Software\\T";
    EXPECT_EQ(Status(82, Set(t, 0, u"b").U(REG_BINARY).Raw(std::string("\0\0\1\0ab", 6))),
              DWORD(ERROR_INVALID_PARAMETER))
        << "a blob count past the payload";
    EXPECT_EQ(Status(82, Set(t, 0, u"b").U(REG_BINARY).U(0xFFFFFFF0)),
              DWORD(ERROR_INVALID_PARAMETER))
        << "a blob count that is negative";
    EXPECT_EQ(Status(82, Set(t, 1, u"d").U(REG_DWORD)), DWORD(ERROR_INVALID_PARAMETER))
        << "no DWORD";
    EXPECT_EQ(Status(82, Set(t, 0, u"d")), DWORD(ERROR_INVALID_PARAMETER)) << "no type";
    EXPECT_EQ(Status(82, Request().S(t).B(0).Raw(std::string("\0\0\0\x40"
                                                             "ab",
                                                             6))),
              DWORD(ERROR_INVALID_PARAMETER))
        << "a name cut inside";
    EXPECT_EQ(Status(83, Request().S(t).Raw(std::string("\0\0\0\x40", 4))),
              DWORD(ERROR_FILE_NOT_FOUND))
        << "a cut value name reads as empty";
    EXPECT_EQ(DumpRegistry("HKLM\\Software\\T"), "[HKEY_LOCAL_MACHINE\\Software\\T]\n\n");
}

TEST_F(DMRegistry, TwoTierDeviceRefusesRestrictedKeysOfBothRoots) {
    ASSERT_TRUE(InstallQueryPolicy(0));
    g_bLogDebug = TRUE;
    PrepareRegistry("[HKLM\\Drivers]\n[HKLM\\Hardware]\n[HKLM\\Init]\n[HKLM\\Comm]\n"
                    "[HKLM\\Security]\n[HKLM\\System]\n[HKLM\\Software\\Microsoft\\Catalog]\n"
                    "[HKLM\\Loader]\n[HKCU\\Security]\n[HKLM\\Software\\Open]\n[HKCU\\Init]\n");
    const char16_t* refused[] = {
        u"HKLM\\Drivers",
        u"HKLM\\Hardware",
        u"HKLM\\Init",
        u"HKLM\\Comm",
        u"HKLM\\Security",
        u"HKLM\\System",
        u"HKLM\\Software\\Microsoft\\Catalog",
        u"HKLM\\Loader",
        u"HKCU\\Security",
    };
    for (const char16_t* key : refused) {
        EXPECT_EQ(Status(82, Set(key, 0, u"x").U(REG_DWORD).U(1)), DWORD(ERROR_ACCESS_DENIED))
            << ce::Utf16ToUtf8(key);
        std::u16string sub;
        ParseRegRootKey(key, &sub);
        EXPECT_TRUE(log_.Has("DM::RegSet: Restricted key: HKLM\\" + ce::Utf16ToUtf8(sub)));
    }
    EXPECT_TRUE(log_.Has("QueryPolicy 00000000 0"));
    g_bLogDebug = FALSE;
    EXPECT_EQ(Status(82, Set(u"HKLM\\Software\\Open", 0, u"x").U(REG_DWORD).U(1)), 0u);
    EXPECT_EQ(Status(82, Set(u"HKCU\\Init", 0, u"x").U(REG_DWORD).U(1)), 0u);
    // A restricted key reached from its parent: created, or deleted from
    // the root.
    EXPECT_EQ(Status(82, Set(u"HKLM\\Software\\Microsoft", 4, u"Catalog")),
              DWORD(ERROR_ACCESS_DENIED));
    EXPECT_EQ(Status(82, Set(u"HKLM\\Software", 3, u"Microsoft\\Catalog\\New")),
              DWORD(ERROR_ACCESS_DENIED));
    EXPECT_EQ(Status(82, Set(u"HKLM", 4, u"Init")), DWORD(ERROR_ACCESS_DENIED));
    EXPECT_EQ(Status(82, Set(u"HKLM\\Software", 3, u"Fine")), 0u);
    EXPECT_EQ(DumpRegistry("HKLM\\Software\\Microsoft"),
              "[HKEY_LOCAL_MACHINE\\Software\\Microsoft]\n\n"
              "[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Catalog]\n\n");
}

TEST_F(DMRegistry, PrivilegedOrAbsentPolicyLeavesEveryKeyWritable) {
    PrepareRegistry("[HKLM\\Init]\n");
    EXPECT_EQ(Status(82, Set(u"HKLM\\Init", 0, u"a").U(REG_DWORD).U(1)), 0u) << "no AygShell";
    DM::ForgetTwoTierState();
    ASSERT_TRUE(InstallQueryPolicy(1));
    EXPECT_EQ(Status(82, Set(u"HKLM\\Init", 0, u"b").U(REG_DWORD).U(1)), 0u) << "privileged";
}

} // namespace
