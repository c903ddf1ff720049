// Walks by index over keys longer than what one transaction reads ahead:
// every entry comes back once and in order, and a change made between two
// steps (through another handle, inside a batch, by another process, or the
// key's deletion) shows at the next step.
#include "ce/ce.h"
#include "ce/testing/fresh_device.h"
#include "ce/registry/tests/test_util.h"

#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace regtest;

namespace {

std::u16string Name(int i) {
    return u"v" + ce::Utf8ToUtf16(std::to_string(i));
}

// The value at index as name and data, or the call's error as the name.
std::pair<std::u16string, std::vector<BYTE>> At(HKEY k, DWORD index) {
    WCHAR name[260];
    std::vector<BYTE> data(400 * 1024);
    DWORD n = 260, bytes = DWORD(data.size()), type = 0;
    LONG r = RegEnumValue(k, index, name, &n, nullptr, &type, data.data(), &bytes);
    if (r != ERROR_SUCCESS) return {u"error " + ce::Utf8ToUtf16(std::to_string(r)), {}};
    data.resize(bytes);
    return {std::u16string(name, n), data};
}

class RegistryWalk : public ::testing::Test {
  protected:
    ce::testing::FreshDevice device;
};

TEST_F(RegistryWalk, LongKeysWalkWholeAndInOrder) {
    HKEY k = Create(HKEY_LOCAL_MACHINE, u"Long");
    constexpr int kCount = 700;
    for (int i = 0; i < kCount; ++i) {
        // A few values large enough to end a run early.
        std::vector<BYTE> data(i % 97 == 5 ? 300 * 1024 : 4, BYTE(i));
        ASSERT_EQ(RegSetValueEx(k, Name(i).c_str(), 0, REG_BINARY, data.data(), DWORD(data.size())),
                  ERROR_SUCCESS);
        RegCloseKey(Create(k, Name(i).c_str()));
    }
    for (int i = 0; i < kCount; ++i) {
        auto [name, data] = At(k, DWORD(i));
        ASSERT_EQ(name, Name(i));
        ASSERT_EQ(data.size(), i % 97 == 5 ? 300u * 1024 : 4u);
        ASSERT_EQ(data.front(), BYTE(i));
    }
    EXPECT_EQ(At(k, kCount).first, u"error 259");
    auto keys = SubKeys(k);
    ASSERT_EQ(keys.size(), size_t(kCount));
    for (int i = 0; i < kCount; ++i)
        ASSERT_EQ(keys[size_t(i)], Name(i));
    // Walking backwards and jumping give the same entries.
    EXPECT_EQ(At(k, 650).first, Name(650));
    EXPECT_EQ(At(k, 3).first, Name(3));
    RegCloseKey(k);
}

TEST_F(RegistryWalk, ChangesBetweenStepsShowAtTheNextStep) {
    HKEY k = Create(HKEY_LOCAL_MACHINE, u"Walk");
    for (int i = 0; i < 10; ++i)
        SetDword(k, Name(i).c_str(), DWORD(i));
    HKEY other = Create(HKEY_LOCAL_MACHINE, u"Walk");
    ASSERT_EQ(At(k, 0).first, Name(0));

    // Through another handle of this process.
    SetDword(other, Name(1).c_str(), 100);
    EXPECT_EQ(At(k, 1).second, (std::vector<BYTE>{100, 0, 0, 0}));

    // Inside a batch of this thread, before it commits.
    ASSERT_EQ(CeRegBeginBatch(), ERROR_SUCCESS);
    ASSERT_EQ(RegDeleteValue(other, Name(2).c_str()), ERROR_SUCCESS);
    EXPECT_EQ(At(k, 2).first, Name(3));
    ASSERT_EQ(CeRegEndBatch(), ERROR_SUCCESS);
    EXPECT_EQ(At(k, 2).first, Name(3));

    // By another process.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        HKEY c = Create(HKEY_LOCAL_MACHINE, u"Walk");
        ::_exit(c && RegDeleteValue(c, Name(3).c_str()) == ERROR_SUCCESS ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(At(k, 2).first, Name(4));

    // The key itself deleted.
    ASSERT_EQ(At(k, 3).first, Name(5));
    ASSERT_EQ(RegDeleteKey(HKEY_LOCAL_MACHINE, u"Walk"), ERROR_SUCCESS);
    EXPECT_EQ(At(k, 4).first, u"error " + ce::Utf8ToUtf16(std::to_string(ERROR_KEY_DELETED)));
    RegCloseKey(other);
    RegCloseKey(k);
}

TEST_F(RegistryWalk, AClosedHandleDoesNotWalkOnFromWhatItRead) {
    HKEY k = Create(HKEY_LOCAL_MACHINE, u"Walk");
    for (int i = 0; i < 5; ++i)
        SetDword(k, Name(i).c_str(), DWORD(i));
    ASSERT_EQ(At(k, 0).first, Name(0));
    RegCloseKey(k);
    EXPECT_EQ(At(k, 1).first, u"error " + ce::Utf8ToUtf16(std::to_string(ERROR_INVALID_HANDLE)));
}

} // namespace
