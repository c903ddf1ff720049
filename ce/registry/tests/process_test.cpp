// Several processes share one registry: concurrent writers lose nothing.
#include "ce/ce.h"
#include "ce/testing/fresh_device.h"
#include "ce/registry/tests/test_util.h"

#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

using namespace regtest;

namespace {

constexpr int kWrites = 150;

// Runs in a child: creates the shared keys again and again and writes its own
// values beside the other writer's, plus a value both overwrite.
int Writer(int id) {
    for (int i = 0; i < kWrites; ++i) {
        std::u16string path = u"Software\\Shared\\Level" + ce::Utf8ToUtf16(std::to_string(i % 5));
        HKEY k = Create(HKEY_LOCAL_MACHINE, path.c_str());
        if (!k) return 10;
// GCC 12 at -O3 reports a false overlap inside std::string's operator+.
#ifndef __clang__
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
        std::u16string name = ce::Utf8ToUtf16("p" + std::to_string(id) + "_" + std::to_string(i));
#ifndef __clang__
#pragma GCC diagnostic pop
#endif
        if (SetDword(k, name.c_str(), static_cast<DWORD>(i)) != ERROR_SUCCESS) return 11;
        if (SetDword(k, u"Last", static_cast<DWORD>(id)) != ERROR_SUCCESS) return 12;
        if (RegCloseKey(k) != ERROR_SUCCESS) return 13;
    }
    return 0;
}

TEST(RegistryProcesses, ConcurrentWritersLoseNothing) {
    ce::testing::FreshDevice device;
    // The parent has the database open before the children start.
    RegCloseKey(Create(HKEY_LOCAL_MACHINE, u"Software"));
    pid_t children[2];
    for (int id = 0; id < 2; ++id) {
        children[id] = ::fork();
        ASSERT_GE(children[id], 0);
        if (children[id] == 0) ::_exit(Writer(id));
    }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    HKEY shared = nullptr;
    ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, u"Software\\Shared", &shared), ERROR_SUCCESS);
    EXPECT_EQ(SubKeys(shared).size(), 5u);
    DWORD total = 0;
    for (int level = 0; level < 5; ++level) {
        HKEY k = nullptr;
        std::u16string path = u"Level" + ce::Utf8ToUtf16(std::to_string(level));
        ASSERT_EQ(Open(shared, path.c_str(), &k), ERROR_SUCCESS);
        DWORD values = 0;
        ASSERT_EQ(RegQueryInfoKey(k, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values,
                                  nullptr, nullptr, nullptr, nullptr),
                  ERROR_SUCCESS);
        total += values - 1; // without "Last"
        RegCloseKey(k);
    }
    EXPECT_EQ(total, 2u * kWrites);
    RegCloseKey(shared);
}

// A walk by index that another process changes between two steps goes on
// from the key as it is now, not from where the walk stood.
TEST(RegistryProcesses, WalkSeesAnotherProcesssChange) {
    ce::testing::FreshDevice device;
    HKEY k = Create(HKEY_LOCAL_MACHINE, u"Walk");
    for (const char16_t* n : {u"a", u"b", u"c", u"d", u"e"})
        SetDword(k, n, 1);
    WCHAR name[260];
    DWORD n = 260;
    ASSERT_EQ(RegEnumValue(k, 0, name, &n, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    n = 260;
    ASSERT_EQ(RegEnumValue(k, 1, name, &n, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(name), u"b");
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        HKEY c = Create(HKEY_LOCAL_MACHINE, u"Walk");
        ::_exit(c && RegDeleteValue(c, u"a") == ERROR_SUCCESS ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    n = 260;
    ASSERT_EQ(RegEnumValue(k, 2, name, &n, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(name), u"d");
    n = 260;
    EXPECT_EQ(RegEnumValue(k, 4, name, &n, nullptr, nullptr, nullptr, nullptr),
              ERROR_NO_MORE_ITEMS);
    RegCloseKey(k);
}

// Reads between two calls go on in the transaction of the first one while
// nobody writes; a write by another process between them shows at once. The
// writer is made before the first read, so it shares nothing of it.
TEST(RegistryProcesses, ReadsSeeAnotherProcesssWriteBetweenCalls) {
    ce::testing::FreshDevice device;
    HKEY k = Create(HKEY_LOCAL_MACHINE, u"Kept");
    ASSERT_EQ(SetDword(k, u"v", 1), ERROR_SUCCESS);
    WriterOnSignal writer([] {
        HKEY w = Create(HKEY_LOCAL_MACHINE, u"Kept");
        return w && SetDword(w, u"v", 2) == ERROR_SUCCESS &&
               SetDword(w, u"x", 3) == ERROR_SUCCESS && RegCloseKey(w) == ERROR_SUCCESS;
    });
    auto query = [&](const char16_t* name) {
        DWORD v = 0, bytes = 4;
        LONG r = RegQueryValueEx(k, name, nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &bytes);
        return r == ERROR_SUCCESS ? static_cast<long>(v) : -r;
    };
    auto values = [&] {
        DWORD n = 0;
        RegQueryInfoKey(k, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &n, nullptr,
                        nullptr, nullptr, nullptr);
        return n;
    };
    EXPECT_EQ(query(u"v"), 1);
    EXPECT_EQ(values(), 1u);
    ASSERT_TRUE(writer.Write());
    EXPECT_EQ(query(u"v"), 2);
    EXPECT_EQ(query(u"x"), 3);
    EXPECT_EQ(values(), 2u);
    RegCloseKey(k);
}

// The read of an open keeps its transaction for the key's calls that
// follow: a write of another process between the open and the next call is
// seen all the same.
TEST(RegistryProcesses, AKeyJustOpenedSeesAnotherProcesssWrite) {
    ce::testing::FreshDevice device;
    HKEY made = Create(HKEY_LOCAL_MACHINE, u"Kept");
    ASSERT_EQ(SetDword(made, u"v", 1), ERROR_SUCCESS);
    ASSERT_EQ(RegCloseKey(made), ERROR_SUCCESS); // no key open now
    WriterOnSignal writer([] {
        HKEY w = Create(HKEY_LOCAL_MACHINE, u"Kept");
        return w && SetDword(w, u"v", 2) == ERROR_SUCCESS;
    });
    HKEY k = nullptr;
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, u"Kept", 0, KEY_READ, &k), ERROR_SUCCESS);
    ASSERT_TRUE(writer.Write());
    DWORD v = 0, bytes = 4;
    EXPECT_EQ(RegQueryValueEx(k, u"v", nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &bytes),
              ERROR_SUCCESS);
    EXPECT_EQ(v, 2u);
    RegCloseKey(k);
}

} // namespace
