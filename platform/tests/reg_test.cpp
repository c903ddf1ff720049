#include "platform/app_key.h"
#include "platform/decimal.h"
#include "platform/log.h"
#include "platform/reg.h"
#include "platform/reg_tree.h"

#include "platform/testing/device_log.h"

#include <gtest/gtest.h>

using ce::testing::FreshDevice;
using namespace platform_testing;

namespace {

const WCHAR kTestKey[] = u"Software\\Apps\\Test";

bool KeyExists(LPCWSTR path) {
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

class RegTest : public ::testing::Test {
  protected:
    void SetUp() override {
        g_bLogDebug = TRUE;
        g_nLogAppendsSinceSizeTest = 0;
    }
    void TearDown() override { g_bLogDebug = FALSE; }
    std::string Log() { return LogText(device_); }
    FreshDevice device_;
};

TEST_F(RegTest, OpenCreatesOnlyWithWriteAccess) {
    CReg key;
    EXPECT_EQ(key.Open(kTestKey, KEY_READ), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(key.Handle(), nullptr);
    EXPECT_EQ(Log(), ""); // "not found" is never logged
    EXPECT_EQ(key.Open(kTestKey, KEY_WRITE), ERROR_SUCCESS);
    EXPECT_TRUE(KeyExists(kTestKey));
    // A closed key fails its operations with the invalid-handle error.
    key.Close();
    EXPECT_EQ(key.SetDWORDValue(u"x", 1), ERROR_INVALID_HANDLE);
    EXPECT_NE(Log().find("Reg: Error 6 setting value 'x'"), std::string::npos);
}

TEST_F(RegTest, DirtyFlagFollowsSuccessfulChangesOnly) {
    CReg key;
    ASSERT_EQ(key.Open(kTestKey, KEY_ALL_ACCESS), ERROR_SUCCESS);
    EXPECT_EQ(key.SetStringValue(u"missing", nullptr), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(key.IsDirty());
    EXPECT_EQ(Log(), "");
    EXPECT_EQ(key.SetStringValue(u"s", u"text"), ERROR_SUCCESS);
    EXPECT_TRUE(key.IsDirty());
    ASSERT_EQ(key.Open(kTestKey, KEY_ALL_ACCESS), ERROR_SUCCESS);
    EXPECT_FALSE(key.IsDirty());
    EXPECT_EQ(key.SetStringValue(u"s", nullptr), ERROR_SUCCESS);
    EXPECT_TRUE(key.IsDirty());
}

TEST_F(RegTest, GetDWORDReadsNumbersAndDecimalText) {
    CReg key;
    ASSERT_EQ(key.Open(kTestKey, KEY_ALL_ACCESS), ERROR_SUCCESS);
    key.SetStringValue(u"twelve", u"12");
    key.SetStringValue(u"bad", u"12a");
    key.SetStringValue(u"long", u"123456789012345678901234567890123456789012345");
    key.SetDWORDValue(u"dword", 77);
    BYTE blob[2] = {1, 2};
    RegSetValueEx(key.Handle(), u"blob", 0, REG_BINARY, blob, 2);
    struct Case {
        LPCWSTR name;
        LONG result;
        DWORD value;
        bool logsNotDword;
    } cases[] = {
        {u"twelve", 0, 12, false},
        {u"bad", 0, 99, true},
        {u"dword", 0, 77, false},
        {u"missing", 2, 99, false},
        {u"long", ERROR_MORE_DATA, 99, false},
        {u"blob", 0, 0x0201, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(ce::Utf16ToUtf8(c.name));
        std::filesystem::remove(device_.Fs() / "EnrolAgent.log");
        DWORD value = 0;
        EXPECT_EQ(key.GetDWORD(c.name, &value, 99), c.result);
        EXPECT_EQ(value, c.value);
        std::string expected = "Reg: Value '" + ce::Utf16ToUtf8(c.name) + "' is not DWORD";
        EXPECT_EQ(Log().find(expected) != std::string::npos, c.logsNotDword);
    }
}

TEST_F(RegTest, QueryStringGivesNumbersAsText) {
    CReg key;
    ASSERT_EQ(key.Open(kTestKey, KEY_ALL_ACCESS), ERROR_SUCCESS);
    key.SetDWORDValue(u"n", 305);
    key.SetStringValue(u"s", u"hello");
    WCHAR buffer[16];
    DWORD size = 16;
    EXPECT_EQ(key.QueryString(u"n", buffer, &size), ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(buffer), u"305");
    EXPECT_EQ(size, 4u);
    EXPECT_NE(Log().find("Reg: Value 'n' is not string (4)"), std::string::npos);
    size = 16;
    EXPECT_EQ(key.QueryString(u"s", buffer, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 6u);
    size = 3;
    EXPECT_EQ(key.QueryString(u"s", buffer, &size), ERROR_MORE_DATA);

    CString text;
    EXPECT_EQ(key.QueryStringValue(u"s", text), ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(text), u"hello");
    EXPECT_EQ(key.QueryStringValue(u"missing", text), ERROR_FILE_NOT_FOUND);
    EXPECT_TRUE(text.IsEmpty());
}

TEST_F(RegTest, UnterminatedStringsStayInsideTheBuffer) {
    CReg key;
    ASSERT_EQ(key.Open(kTestKey, KEY_ALL_ACCESS), ERROR_SUCCESS);
    const WCHAR raw[4] = {u'a', u'b', u'c', u'd'}; // stored without its NUL
    RegSetValueEx(key.Handle(), u"raw", 0, REG_SZ, reinterpret_cast<const BYTE*>(raw), 8);
    WCHAR buffer[4] = {u'x', u'x', u'x', u'x'};
    DWORD size = 4;
    EXPECT_EQ(key.QueryString(u"raw", buffer, &size), ERROR_MORE_DATA);
    EXPECT_EQ(buffer[0], 0);
    CString text;
    EXPECT_EQ(key.QueryStringValue(u"raw", text), ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(text), u"abcd");
}

TEST_F(RegTest, ScriptStateKeyJoinsSegmentsIntoOneSubkey) {
    {
        CScriptStateKey key;
        ASSERT_EQ(key.Open(u"\\\\Install\\Pkg"), ERROR_SUCCESS);
        EXPECT_EQ(key.SetDWORDValue(u"v", 1), ERROR_SUCCESS);
    }
    EXPECT_TRUE(KeyExists(u"Software\\Apps\\Quillfern\\Remote Tidewarden\\Script\\Install-Pkg"));
    EXPECT_FALSE(KeyExists(u"Software\\Apps\\Quillfern\\Remote Tidewarden\\Script\\Install"));
    CScriptStateKey tooLong;
    std::u16string name(300, u'n');
    EXPECT_EQ(tooLong.Open(name.c_str()), ERROR_INVALID_PARAMETER);
    EXPECT_NE(Log().find("Reg: Error 87 opening key"), std::string::npos);
}

TEST_F(RegTest, AppValuesTakeOneSubkeySegment) {
    WCHAR path[MAX_PATH];
    EXPECT_EQ(std::u16string(BuildAgentAppKeyPath(path, nullptr)),
              u"Software\\Apps\\Quillfern\\Remote Tidewarden");
    EXPECT_EQ(std::u16string(BuildAgentAppKeyPath(path, u"Log")),
              u"Software\\Apps\\Quillfern\\Remote Tidewarden\\Log");

    ASSERT_TRUE(RegWriteAppString(u"ZdaDir", u"\\IPSM"));
    ASSERT_TRUE(RegWriteAppString(u"Downloads\\\\a\\b.cab", u"1"));
    CReg downloads;
    ASSERT_EQ(downloads.Open(u"Software\\Apps\\Quillfern\\Remote Tidewarden\\Downloads", KEY_READ),
              ERROR_SUCCESS);
    CString value;
    EXPECT_EQ(downloads.QueryStringValue(u"\\a\\b.cab", value), ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(value), u"1");

    WCHAR buffer[MAX_PATH];
    DWORD size = MAX_PATH;
    ASSERT_TRUE(RegGetAppValue(u"ZdaDir", buffer, &size));
    EXPECT_EQ(std::u16string(buffer), u"\\IPSM");
    EXPECT_EQ(size, 6u);
    size = MAX_PATH;
    EXPECT_FALSE(RegGetAppValue(u"Nothing", buffer, &size));
    EXPECT_EQ(GetLastError(), 2u);
    EXPECT_EQ(buffer[0], 0);
}

TEST_F(RegTest, AppWritesReportTheirOwnResult) {
    ASSERT_TRUE(RegWriteAppString(u"Gone", u"x"));
    EXPECT_TRUE(RegDeleteAppValue(u"Gone"));
    // Deleting what is not there is the delete's failure, not a success.
    EXPECT_FALSE(RegDeleteAppValue(u"Gone"));
    EXPECT_EQ(GetLastError(), 2u);
}

TEST_F(RegTest, DecimalParserIsStrict) {
    struct Case {
        LPCWSTR text;
        BOOL strict;
        BOOL accepted;
        DWORD value;
    } cases[] = {
        {u"0", TRUE, TRUE, 0},
        {u"12", TRUE, TRUE, 12},
        {u"4294967294", TRUE, TRUE, 4294967294u},
        {u"4294967295", FALSE, FALSE, 0},
        {u"99999999999", FALSE, FALSE, 0},
        {u"007", FALSE, FALSE, 0},
        {u"-1", FALSE, FALSE, 0},
        {u"+1", FALSE, FALSE, 0},
        {u"12a", FALSE, FALSE, 0},
        {u"", FALSE, FALSE, 0},
        {u"0 ", FALSE, FALSE, 0},
        {u" 0", FALSE, TRUE, 0},
        {u" 42\t", FALSE, TRUE, 42},
        {u" 42", TRUE, FALSE, 0},
        {u"42 ", TRUE, FALSE, 0},
        {u"4 2", FALSE, FALSE, 0},
        {nullptr, FALSE, FALSE, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text ? ce::Utf16ToUtf8(c.text) : "(null)");
        DWORD value = 123;
        EXPECT_EQ(ParseDecimalStrict(&value, c.text, c.strict), c.accepted);
        EXPECT_EQ(value, c.value);
    }
}

TEST_F(RegTest, RefusedTreeLosesWhatCanGo) {
    // "Keep" refuses deletion, so "Tree" cannot go at once.
    ce::ProfileSet("Registry", "RefuseDelete", "HKLM\\Software\\Apps\\Tree\\Keep");
    CReg tree;
    ASSERT_EQ(tree.Open(u"Software\\Apps\\Tree", KEY_ALL_ACCESS), ERROR_SUCCESS);
    tree.SetStringValue(u"a", u"1");
    tree.SetStringValue(u"b", u"2");
    CReg sub;
    ASSERT_EQ(sub.Open(u"Software\\Apps\\Tree\\Keep", KEY_ALL_ACCESS), ERROR_SUCCESS);
    sub.SetStringValue(u"inner", u"x");
    ASSERT_EQ(sub.Open(u"Software\\Apps\\Tree\\Other\\Deep", KEY_ALL_ACCESS), ERROR_SUCCESS);
    sub.Close();
    tree.Close();

    HKEY apps = nullptr;
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, u"Software\\Apps", 0, KEY_ALL_ACCESS, &apps), 0);
    LONG result = DeleteRegistryTree(u"Tree", apps);
    EXPECT_NE(result, ERROR_SUCCESS);
    EXPECT_NE(Log().find("Reg: Error " + std::to_string(result) + " deleting key 'Tree'"),
              std::string::npos);
    EXPECT_TRUE(KeyExists(u"Software\\Apps\\Tree\\Keep"));
    EXPECT_FALSE(KeyExists(u"Software\\Apps\\Tree\\Other"));
    ASSERT_EQ(tree.Open(u"Software\\Apps\\Tree", KEY_READ), ERROR_SUCCESS);
    CString value;
    EXPECT_EQ(tree.QueryStringValue(u"a", value), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(tree.QueryStringValue(u"b", value), ERROR_FILE_NOT_FOUND);
    ASSERT_EQ(sub.Open(u"Software\\Apps\\Tree\\Keep", KEY_READ), ERROR_SUCCESS);
    EXPECT_EQ(sub.QueryStringValue(u"inner", value), ERROR_FILE_NOT_FOUND);

    EXPECT_EQ(DeleteRegistryTree(u"Missing", apps), ERROR_FILE_NOT_FOUND);
    RegCloseKey(apps);
}

} // namespace
