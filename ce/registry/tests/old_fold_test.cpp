// A registry store written when names folded differently still opens its keys.
#include "ce/ce.h"
#include "ce/testing/fresh_device.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

namespace {

void Exec(sqlite3* db, const std::string& sql) {
    char* error = nullptr;
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << error;
}

// A UTF-16LE blob literal.
std::string Blob(std::u16string_view s) {
    std::string out = "x'";
    char hex[8];
    for (char16_t c : s) {
        std::snprintf(hex, sizeof hex, "%02x%02x", c & 0xFF, c >> 8);
        out += hex;
    }
    return out + "'";
}

std::string Fold(sqlite3* db, std::u16string_view name) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, ("SELECT hex(fold) FROM keys WHERE name = " + Blob(name)).c_str(), -1,
                       &st, nullptr);
    std::string out = sqlite3_step(st) == SQLITE_ROW
                          ? reinterpret_cast<const char*>(sqlite3_column_text(st, 0))
                          : "";
    sqlite3_finalize(st);
    return out;
}

TEST(RegistryOldFold, KeysAndValuesOfAnOlderStoreOpenByTheDeviceRule) {
    ce::testing::FreshDevice dev;
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((dev.Root() / "registry.db").c_str(), &db), SQLITE_OK);
    Exec(db, "CREATE TABLE keys(id INTEGER PRIMARY KEY AUTOINCREMENT, parent INTEGER NOT NULL,"
             " name BLOB NOT NULL, fold BLOB NOT NULL);"
             "CREATE UNIQUE INDEX keys_by_name ON keys(parent, fold);"
             "CREATE INDEX keys_by_order ON keys(parent, id);"
             "CREATE TABLE vals(id INTEGER PRIMARY KEY AUTOINCREMENT, key INTEGER NOT NULL,"
             " name BLOB NOT NULL, fold BLOB NOT NULL, type INTEGER NOT NULL, data BLOB NOT NULL);"
             "CREATE UNIQUE INDEX vals_by_name ON vals(key, fold);"
             "CREATE INDEX vals_by_order ON vals(key, id);");
    // The older fold left dotless i and the micro sign alone and made long s "s".
    struct Key {
        int id, parent;
        std::u16string_view name, fold;
    } keys[] = {
        {3, 0, u"HKEY_LOCAL_MACHINE", u"hkey_local_machine"},
        {10, 3, u"Software", u"software"},
        {11, 10, u"Probe\u0131", u"probe\u0131"},
        {12, 10, u"Mikro\u00b5", u"mikro\u00b5"},
        {13, 10, u"Lang\u017f", u"langs"},
        {14, 10, u"Twin\u0131", u"twin\u0131"}, // folds as "TwinI" now
        {15, 10, u"TwinI", u"twini"},
    };
    for (const Key& k : keys)
        Exec(db, "INSERT INTO keys(id, parent, name, fold) VALUES (" + std::to_string(k.id) + ", " +
                     std::to_string(k.parent) + ", " + Blob(k.name) + ", " + Blob(k.fold) + ")");
    Exec(db, "INSERT INTO vals(key, name, fold, type, data) VALUES (11, " + Blob(u"Wert\u0131") +
                 ", " + Blob(u"wert\u0131") + ", 4, x'07000000')");
    sqlite3_close(db);

    struct Open {
        const char16_t* path;
        bool found;
    } opens[] = {{u"Software\\PROBEI", true},      {u"Software\\probe\u0131", true},
                 {u"Software\\MIKRO\u039c", true}, {u"Software\\langS", true},
                 {u"Software\\twini", true},       {u"Software\\Twin\u0131", true},
                 {u"Software\\Probe\u0130", false}};
    for (const Open& o : opens) {
        SCOPED_TRACE(ce::Utf16ToUtf8(o.path));
        HKEY k = nullptr;
        EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, o.path, 0, KEY_READ, &k) == ERROR_SUCCESS,
                  o.found);
        if (k) RegCloseKey(k);
    }
    HKEY k = nullptr;
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, u"Software\\Probei", 0, KEY_ALL_ACCESS, &k),
              ERROR_SUCCESS);
    DWORD v = 0, size = sizeof v;
    EXPECT_EQ(RegQueryValueEx(k, u"WERTI", nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(v, 7u);
    HKEY added = nullptr;
    ASSERT_EQ(
        RegCreateKeyEx(k, u"New\u00c4", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &added, nullptr),
        ERROR_SUCCESS);
    RegCloseKey(added);
    RegCloseKey(k);
    HKEY software = nullptr;
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, u"Software", 0, KEY_READ, &software), ERROR_SUCCESS);
    DWORD subKeys = 0;
    ASSERT_EQ(RegQueryInfoKey(software, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr,
                              nullptr, nullptr, nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(subKeys, 5u); // both twins stay listed
    RegCloseKey(software);

    // ASCII names keep their small-letter keys; new keys fold the same way.
    ASSERT_EQ(sqlite3_open((dev.Root() / "registry.db").c_str(), &db), SQLITE_OK);
    EXPECT_EQ(Fold(db, u"Software"), "73006F00660074007700610072006500");
    EXPECT_EQ(Fold(db, u"Probe\u0131"), "700072006F00620065006900");
    EXPECT_EQ(Fold(db, u"New\u00c4"), "6E0065007700E400");
    sqlite3_close(db);
}

} // namespace
