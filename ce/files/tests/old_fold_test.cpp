// files.db written under an older fold of names: its attributes are found by
// today's rule.
#include "ce/ce.h"
#include "ce/testing/fresh_device.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

void Exec(const std::filesystem::path& dbFile, const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(dbFile.c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK)
        << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
}

} // namespace

TEST(FilesOldFold, AttributesOfAnOlderStoreAreFoundByTheDeviceRule) {
    ce::testing::FreshDevice dev;
    // The attributes are written by another process, so this one opens the
    // store only after it was turned into an older one.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        HANDLE file = CreateFile(u"\\probe\u0131.txt", GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
        bool ok = file != INVALID_HANDLE_VALUE && CloseHandle(file) &&
                  SetFileAttributes(u"\\probe\u0131.txt", FILE_ATTRIBUTE_HIDDEN);
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The older fold left dotless i alone.
    Exec(dev.Root() / "files.db", "UPDATE attributes SET key = '\\PROBE\u0131.TXT'"
                                  " WHERE key = '\\PROBEI.TXT';"
                                  "PRAGMA user_version = 0");

    DWORD attributes = GetFileAttributes(u"\\PROBEI.txt");
    ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(attributes & FILE_ATTRIBUTE_HIDDEN);
    EXPECT_TRUE(GetFileAttributes(u"\\probe\u0131.TXT") & FILE_ATTRIBUTE_HIDDEN);
}
