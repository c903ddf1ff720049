#include "ce/ce.h"
#include "ce/testing/fresh_device.h"
#include "ce/registry/tests/test_util.h"

#include <cstring>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <string>
#include <vector>

using namespace regtest;
using Names = std::vector<std::u16string>;

namespace {

class Registry : public ::testing::Test {
  protected:
    ce::testing::FreshDevice device;
};

TEST_F(Registry, CreateMakesEveryLevelAndReportsDisposition) {
    DWORD disposition = 0;
    HKEY k =
        Create(HKEY_LOCAL_MACHINE, u"Software\\Apps\\Quillfern\\Remote Tidewarden", &disposition);
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
    HKEY again =
        Create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\apps\\QUILLFERN\\remote tidewarden\\", &disposition);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
    EXPECT_EQ(SetDword(k, u"Log", 1), ERROR_SUCCESS);
    DWORD v = 0, type = 0, size = 4;
    EXPECT_EQ(RegQueryValueEx(again, u"LOG", nullptr, &type, reinterpret_cast<BYTE*>(&v), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(v, 1u);
    EXPECT_EQ(type, REG_DWORD);
    RegCloseKey(k);
    RegCloseKey(again);

    HKEY apps = nullptr;
    ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, u"Software\\Apps", &apps), ERROR_SUCCESS);
    EXPECT_EQ(SubKeys(apps), Names{u"Quillfern"});
    RegCloseKey(apps);
}

TEST_F(Registry, PathsOpenWithLeadingOrTrailingBackslash) {
    HKEY k = Create(HKEY_LOCAL_MACHINE, u"System\\State");
    ASSERT_NE(k, nullptr);
    RegCloseKey(k);
    for (const char16_t* path : {u"\\System\\State", u"System\\State\\", u"\\system\\STATE\\"}) {
        HKEY o = nullptr;
        EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, path, &o), ERROR_SUCCESS) << ce::Utf16ToUtf8(path);
        EXPECT_EQ(RegCloseKey(o), ERROR_SUCCESS);
    }
}

TEST_F(Registry, MissingThingsGiveNotFound) {
    HKEY k = nullptr;
    EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, u"Nowhere\\Deeper", &k), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(k, nullptr);
    HKEY there = Create(HKEY_CURRENT_USER, u"There");
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueEx(there, u"Missing", nullptr, nullptr, nullptr, &size),
              ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteValue(there, u"Missing"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteKey(there, u"Missing"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteKey(HKEY_CURRENT_USER, u"There\\Missing\\Deeper"), ERROR_FILE_NOT_FOUND);
    RegCloseKey(there);
}

TEST_F(Registry, ValuesKeepTheirBytesAndType) {
    struct Case {
        const char16_t* name;
        DWORD type;
        std::vector<BYTE> bytes;
    };
    const Case cases[] = {
        {u"None", REG_NONE, {}},
        {u"Text", REG_SZ, {'h', 0, 'i', 0, 0, 0}},
        {u"Unterminated", REG_SZ, {'h', 0, 'i', 0}},
        {u"Expand", REG_EXPAND_SZ, {'%', 0, 'x', 0, '%', 0, 0, 0}},
        {u"Binary", REG_BINARY, {0, 1, 2, 0xFF}},
        {u"Number", REG_DWORD, {0x0C, 0, 0, 0}},
        {u"Multi", REG_MULTI_SZ, {'a', 0, 0, 0, 'b', 0, 0, 0, 0, 0}},
        {u"Odd\\Name with \\ inside", 0x1234, {7}},
        {u"", REG_SZ, {'d', 0, 0, 0}},
    };
    HKEY k = Create(HKEY_LOCAL_MACHINE, u"Values");
    for (const Case& c : cases)
        ASSERT_EQ(
            RegSetValueEx(k, c.name, 0, c.type, c.bytes.data(), static_cast<DWORD>(c.bytes.size())),
            ERROR_SUCCESS);
    for (const Case& c : cases) {
        SCOPED_TRACE(ce::Utf16ToUtf8(c.name));
        DWORD type = 99, size = 0;
        // Size and type first, as callers do.
        ASSERT_EQ(RegQueryValueEx(k, c.name, nullptr, &type, nullptr, &size), ERROR_SUCCESS);
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(size, c.bytes.size());
        std::vector<BYTE> buf(size + 3, 0xEE);
        DWORD bufSize = static_cast<DWORD>(buf.size());
        ASSERT_EQ(RegQueryValueEx(k, c.name, nullptr, &type, buf.data(), &bufSize), ERROR_SUCCESS);
        EXPECT_EQ(bufSize, c.bytes.size());
        EXPECT_EQ(std::vector<BYTE>(buf.begin(), buf.begin() + bufSize), c.bytes);
    }
    RegCloseKey(k);
}

TEST_F(Registry, SmallBufferGivesMoreDataWithTheSize) {
    HKEY k = Create(HKEY_LOCAL_MACHINE, u"Small");
    ASSERT_EQ(SetSz(k, u"Name", u"twelve chars"), ERROR_SUCCESS);
    BYTE buf[8];
    DWORD size = sizeof buf, type = 0;
    EXPECT_EQ(RegQueryValueEx(k, u"name", nullptr, &type, buf, &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, 26u); // twelve characters and the NUL
    EXPECT_EQ(type, REG_SZ);
    // An eight-byte read of a value of exactly eight bytes fits.
    BYTE eight[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_EQ(RegSetValueEx(k, u"ZdaTime", 0, REG_BINARY, eight, 8), ERROR_SUCCESS);
    size = 8;
    EXPECT_EQ(RegQueryValueEx(k, u"ZdaTime", nullptr, &type, buf, &size), ERROR_SUCCESS);
    EXPECT_EQ(std::memcmp(buf, eight, 8), 0);
    // The enumeration reports the same, with the name filled in.
    WCHAR name[260];
    DWORD nameChars = 260;
    size = 4;
    EXPECT_EQ(RegEnumValue(k, 0, name, &nameChars, nullptr, &type, buf, &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, 26u);
    EXPECT_EQ(std::u16string(name), u"Name");
    nameChars = 4; // no room for the NUL
    EXPECT_EQ(RegEnumValue(k, 0, name, &nameChars, nullptr, nullptr, nullptr, nullptr),
              ERROR_MORE_DATA);
    RegCloseKey(k);
}

TEST_F(Registry, NamesCompareWithoutCaseAndKeepTheirSpelling) {
    HKEY k = Create(HKEY_LOCAL_MACHINE, u"Software\\\u00c4rger");
    ASSERT_NE(k, nullptr);
    HKEY same = nullptr;
    EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\\u00e4RGER", &same), ERROR_SUCCESS);
    ASSERT_EQ(SetSz(k, u"\u0178Value", u"first"), ERROR_SUCCESS);
    ASSERT_EQ(SetSz(k, u"Other", u"x"), ERROR_SUCCESS);
    // Overwriting through another spelling keeps the first spelling and place.
    ASSERT_EQ(SetSz(same, u"\u00ffVALUE", u"second"), ERROR_SUCCESS);
    EXPECT_EQ(ValueNames(k), (Names{u"\u0178Value", u"Other"}));
    WCHAR text[16];
    DWORD size = sizeof text;
    ASSERT_EQ(
        RegQueryValueEx(k, u"\u00ffvalue", nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size),
        ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(text), u"second");
    // Different letters stay different.
    EXPECT_EQ(RegQueryValueEx(k, u"Othe\u0155", nullptr, nullptr, nullptr, &size),
              ERROR_FILE_NOT_FOUND);
    HKEY software = nullptr;
    ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, u"software", &software), ERROR_SUCCESS);
    EXPECT_EQ(SubKeys(software), Names{u"\u00c4rger"});
    for (HKEY h : {k, same, software})
        RegCloseKey(h);
}

TEST_F(Registry, EnumerationFollowsCreationOrder) {
    HKEY k = Create(HKEY_USERS, u"Order");
    for (const char16_t* n : {u"zeta", u"Alpha", u"mid", u"BETA"}) {
        RegCloseKey(Create(k, n));
        ASSERT_EQ(SetSz(k, n, n), ERROR_SUCCESS);
    }
    EXPECT_EQ(SubKeys(k), (Names{u"zeta", u"Alpha", u"mid", u"BETA"}));
    EXPECT_EQ(ValueNames(k), (Names{u"zeta", u"Alpha", u"mid", u"BETA"}));
    // A key created again after deletion goes to the end.
    ASSERT_EQ(RegDeleteKey(k, u"ALPHA"), ERROR_SUCCESS);
    RegCloseKey(Create(k, u"alpha"));
    EXPECT_EQ(SubKeys(k), (Names{u"zeta", u"mid", u"BETA", u"alpha"}));
    RegCloseKey(k);
}

TEST_F(Registry, DeletingAtAnIndexMovesTheNextEntryThere) {
    HKEY k = Create(HKEY_LOCAL_MACHINE, u"Walk");
    for (const char16_t* n : {u"a", u"b", u"c", u"d"}) {
        RegCloseKey(Create(k, n));
        SetDword(k, n, 1);
    }
    // Delete b and c while walking at index 1, as a tree delete does.
    WCHAR name[260];
    DWORD n = 260;
    ASSERT_EQ(RegEnumKeyEx(k, 1, name, &n, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(name), u"b");
    ASSERT_EQ(RegDeleteKey(k, name), ERROR_SUCCESS);
    n = 260;
    ASSERT_EQ(RegEnumKeyEx(k, 1, name, &n, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(name), u"c");
    n = 260;
    ASSERT_EQ(RegEnumValue(k, 2, name, &n, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    ASSERT_EQ(RegDeleteValue(k, name), ERROR_SUCCESS);
    n = 260;
    ASSERT_EQ(RegEnumValue(k, 2, name, &n, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(name), u"d");
    n = 260;
    EXPECT_EQ(RegEnumValue(k, 3, name, &n, nullptr, nullptr, nullptr, nullptr),
              ERROR_NO_MORE_ITEMS);
    n = 260;
    EXPECT_EQ(RegEnumKeyEx(k, 3, name, &n, nullptr, nullptr, nullptr, nullptr),
              ERROR_NO_MORE_ITEMS);
    RegCloseKey(k);
}

TEST_F(Registry, DeletingAKeyDeletesItsSubtreeAndStrandsOpenHandles) {
    HKEY deep = Create(HKEY_LOCAL_MACHINE, u"Tree\\A\\B\\C");
    ASSERT_EQ(SetSz(deep, u"V", u"v"), ERROR_SUCCESS);
    HKEY a = nullptr;
    ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, u"Tree\\A", &a), ERROR_SUCCESS);
    HKEY sibling = Create(HKEY_LOCAL_MACHINE, u"Tree\\Sibling");

    EXPECT_EQ(RegDeleteKey(HKEY_LOCAL_MACHINE, u"\\tree\\a\\"), ERROR_SUCCESS);
    HKEY gone = nullptr;
    EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, u"Tree\\A\\B\\C", &gone), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, u"Tree\\A", &gone), ERROR_FILE_NOT_FOUND);
    // Handles of deleted keys fail until closed; the sibling lives on.
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueEx(deep, u"V", nullptr, nullptr, nullptr, &size), ERROR_KEY_DELETED);
    EXPECT_EQ(SetSz(a, u"New", u"x"), ERROR_KEY_DELETED);
    EXPECT_EQ(RegCloseKey(Create(a, u"Child")), ERROR_INVALID_HANDLE);
    EXPECT_EQ(SetSz(sibling, u"Still", u"here"), ERROR_SUCCESS);
    // Recreating the path makes a new key; the old handle stays stranded.
    RegCloseKey(Create(HKEY_LOCAL_MACHINE, u"Tree\\A"));
    EXPECT_EQ(SetSz(a, u"New", u"x"), ERROR_KEY_DELETED);
    for (HKEY h : {deep, a, sibling})
        EXPECT_EQ(RegCloseKey(h), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(a), ERROR_INVALID_HANDLE);
    EXPECT_EQ(SetSz(sibling, u"After", u"close"), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegFlushKey(sibling), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegCloseKey(nullptr), ERROR_INVALID_HANDLE);
    // Roots cannot go.
    EXPECT_EQ(RegDeleteKey(HKEY_LOCAL_MACHINE, u""), ERROR_ACCESS_DENIED);
}

// The names of a table's rows in the device's store, as another connection
// reads the file: "keys" or "vals".
Names StoredNames(const ce::testing::FreshDevice& device, const char* table) {
    Names names;
    sqlite3* db = nullptr;
    std::string sql = std::string("SELECT name FROM ") + table + " ORDER BY id";
    if (sqlite3_open_v2((device.Root() / "registry.db").c_str(), &db, SQLITE_OPEN_READONLY,
                        nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK)
            while (sqlite3_step(st) == SQLITE_ROW)
                names.emplace_back(static_cast<const char16_t*>(sqlite3_column_blob(st, 0)),
                                   size_t(sqlite3_column_bytes(st, 0)) / 2);
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return names;
}

// A deleted key takes every key below it, at any depth and however many
// children each has, and all their values out of the store: no row is left
// behind where no look-up finds it. Keys made around them, before and after,
// stay with their values; alike within a batch, whose held rows the deletion
// meets.
TEST(RegistryDelete, LeavesNoRowOfTheSubtreeInTheStore) {
    for (bool batched : {false, true}) {
        ce::testing::FreshDevice fresh;
        // The store is made at the first call.
        RegCloseKey(Create(HKEY_LOCAL_MACHINE, u"Tree"));
        const Names keysBefore = StoredNames(fresh, "keys");
        const Names valuesBefore = StoredNames(fresh, "vals");
        if (batched) {
            ASSERT_EQ(CeRegBeginBatch(), ERROR_SUCCESS);
        }
        HKEY before = Create(HKEY_LOCAL_MACHINE, u"Tree\\Before");
        ASSERT_EQ(SetSz(before, u"kept1", u"1"), ERROR_SUCCESS);
        for (const char16_t* path :
             {u"Tree\\Gone", u"Tree\\Gone\\A", u"Tree\\Gone\\A\\B\\C", u"Tree\\Gone\\D",
              u"Tree\\Gone\\D\\E", u"Tree\\Gone\\D\\F\\G"}) {
            HKEY k = Create(HKEY_LOCAL_MACHINE, path);
            ASSERT_NE(k, nullptr);
            ASSERT_EQ(SetSz(k, u"x", path), ERROR_SUCCESS);
            ASSERT_EQ(SetDword(k, u"y", 7), ERROR_SUCCESS);
            RegCloseKey(k);
        }
        HKEY after = Create(HKEY_LOCAL_MACHINE, u"Tree\\After\\Deep");
        ASSERT_EQ(SetSz(after, u"kept2", u"2"), ERROR_SUCCESS);
        EXPECT_EQ(RegDeleteKey(HKEY_LOCAL_MACHINE, u"Tree\\Gone"), ERROR_SUCCESS);
        if (batched) {
            ASSERT_EQ(CeRegEndBatch(), ERROR_SUCCESS);
        }
        Names keys = keysBefore;
        for (const char16_t* name : {u"Before", u"After", u"Deep"})
            keys.push_back(name);
        Names values = valuesBefore;
        for (const char16_t* name : {u"kept1", u"kept2"})
            values.push_back(name);
        EXPECT_EQ(StoredNames(fresh, "keys"), keys) << batched;
        EXPECT_EQ(StoredNames(fresh, "vals"), values) << batched;
        EXPECT_EQ(SetSz(before, u"still", u"3"), ERROR_SUCCESS) << batched;
        EXPECT_EQ(SetSz(after, u"still", u"4"), ERROR_SUCCESS) << batched;
        RegCloseKey(before);
        RegCloseKey(after);
    }
}

// Handles opened early stay valid while many others open and close after
// them, in any order of closing; none is given out twice.
TEST_F(Registry, HandlesHeldWhileManyOthersComeAndGoStayTheirOwn) {
    HKEY held = Create(HKEY_LOCAL_MACHINE, u"Held");
    HKEY other = Create(HKEY_LOCAL_MACHINE, u"Other");
    ASSERT_NE(held, nullptr);
    ASSERT_NE(other, nullptr);
    std::vector<HKEY> seen;
    HKEY late = nullptr;
    for (int i = 0; i < 10000; ++i) {
        HKEY k = nullptr;
        ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, u"Other", &k), ERROR_SUCCESS);
        if (i % 1000 == 0) seen.push_back(k);
        if (i == 5000) {
            late = k;
            continue;
        }
        ASSERT_EQ(RegCloseKey(k), ERROR_SUCCESS);
    }
    EXPECT_EQ(SetSz(held, u"V", u"held"), ERROR_SUCCESS);
    EXPECT_EQ(SetSz(late, u"V", u"late"), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(held), ERROR_SUCCESS);
    EXPECT_EQ(SetSz(late, u"W", u"late"), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(held), ERROR_INVALID_HANDLE);
    for (HKEY k : seen) {
        EXPECT_EQ(RegFlushKey(k), k == late ? ERROR_SUCCESS : ERROR_INVALID_HANDLE);
    }
    HKEY fresh = Create(HKEY_LOCAL_MACHINE, u"Held");
    for (HKEY k : seen)
        EXPECT_NE(fresh, k);
    EXPECT_EQ(Names{u"V"}, ValueNames(fresh));
    for (HKEY k : {late, other, fresh})
        EXPECT_EQ(RegCloseKey(k), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(late), ERROR_INVALID_HANDLE);
}

TEST_F(Registry, QueryInfoReportsCountsAndLongestEntries) {
    HKEY k = Create(HKEY_CLASSES_ROOT, u"Info");
    RegCloseKey(Create(k, u"short"));
    RegCloseKey(Create(k, u"a longer name"));
    SetSz(k, u"v", u"0123456789");
    SetDword(k, u"longest value name", 7);
    DWORD subKeys = 0, maxSub = 0, values = 0, maxName = 0, maxData = 0;
    ASSERT_EQ(RegQueryInfoKey(k, nullptr, nullptr, nullptr, &subKeys, &maxSub, nullptr, &values,
                              &maxName, &maxData, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(subKeys, 2u);
    EXPECT_EQ(maxSub, 13u);
    EXPECT_EQ(values, 2u);
    EXPECT_EQ(maxName, 18u);
    EXPECT_EQ(maxData, 22u);
    RegCloseKey(k);
}

TEST_F(Registry, HivesAreSeparateAndFollowTheDeviceRoot) {
    RegCloseKey(Create(HKEY_LOCAL_MACHINE, u"OnlyHere"));
    HKEY k = nullptr;
    EXPECT_EQ(Open(HKEY_CURRENT_USER, u"OnlyHere", &k), ERROR_FILE_NOT_FOUND);
    EXPECT_TRUE(std::filesystem::exists(device.Root() / "registry.db"));
    {
        ce::testing::FreshDevice other;
        EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, u"OnlyHere", &k), ERROR_FILE_NOT_FOUND);
    }
    EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, u"OnlyHere", &k), ERROR_SUCCESS);
    RegCloseKey(k);
}

} // namespace

namespace {

int OpenFiles() {
    int n = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator("/proc/self/fd"))
        ++n;
    return n;
}

TEST(RegistryRoots, RemovedDeviceRootsDoNotKeepFilesOpen) {
    int before = 0;
    for (int i = 0; i < 20; ++i) {
        {
            ce::testing::FreshDevice device;
            RegCloseKey(Create(HKEY_LOCAL_MACHINE, u"Software"));
        }
        if (i == 1) before = OpenFiles();
    }
    EXPECT_LE(OpenFiles(), before + 3);
}

} // namespace
