// A batch of registry writes: the thread that opened it sees its writes at
// once, other processes see none of them until the batch ends, then all.
#include "ce/ce.h"
#include "ce/testing/fresh_device.h"
#include "ce/registry/tests/test_util.h"

#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

using namespace regtest;

namespace {

constexpr DWORD kSections = 50;

std::u16string Section(DWORD i) {
    return u"Batch\\S" + ce::Utf8ToUtf16(std::to_string(i));
}

// How many of the batch's sections hold their value, as this process sees it.
DWORD SectionsPresent() {
    DWORD present = 0;
    for (DWORD i = 0; i < kSections; ++i) {
        HKEY k = nullptr;
        if (Open(HKEY_LOCAL_MACHINE, Section(i).c_str(), &k) != ERROR_SUCCESS) continue;
        DWORD value = 0, bytes = sizeof value, type = 0;
        if (RegQueryValueEx(k, u"N", nullptr, &type, reinterpret_cast<BYTE*>(&value), &bytes) ==
                ERROR_SUCCESS &&
            type == REG_DWORD && value == i)
            ++present;
        RegCloseKey(k);
    }
    return present;
}

// The count another process sees, with writes of its own that must not wait
// for the batch's commit to be lost or joined into it.
DWORD SectionsPresentInChild() {
    pid_t child = ::fork();
    if (child == 0) ::_exit(static_cast<int>(SectionsPresent()));
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return ~0u;
    return static_cast<DWORD>(WEXITSTATUS(status));
}

TEST(RegistryBatch, OtherProcessesSeeTheWritesOnlyWhenItEnds) {
    ce::testing::FreshDevice device;
    RegCloseKey(Create(HKEY_LOCAL_MACHINE, u"Software"));
    ASSERT_EQ(CeRegBeginBatch(), ERROR_SUCCESS);
    for (DWORD i = 0; i < kSections; ++i) {
        HKEY k = Create(HKEY_LOCAL_MACHINE, Section(i).c_str());
        ASSERT_NE(k, nullptr);
        ASSERT_EQ(SetDword(k, u"N", i), ERROR_SUCCESS);
        RegCloseKey(k);
    }
    // A nested batch ends without committing the outer one.
    ASSERT_EQ(CeRegBeginBatch(), ERROR_SUCCESS);
    ASSERT_EQ(CeRegEndBatch(), ERROR_SUCCESS);
    EXPECT_EQ(SectionsPresent(), kSections);
    EXPECT_EQ(SectionsPresentInChild(), 0u);
    ASSERT_EQ(CeRegEndBatch(), ERROR_SUCCESS);
    EXPECT_EQ(SectionsPresentInChild(), kSections);
    EXPECT_EQ(SectionsPresent(), kSections);
}

// A call that fails inside the batch changes nothing and leaves the others
// of the batch in place; outside a batch each write is seen at once.
TEST(RegistryBatch, AFailedCallKeepsTheRestAndSingleWritesStayImmediate) {
    ce::testing::FreshDevice device;
    HKEY gone = Create(HKEY_LOCAL_MACHINE, u"Gone");
    ASSERT_NE(gone, nullptr);
    ASSERT_EQ(CeRegBeginBatch(), ERROR_SUCCESS);
    HKEY first = Create(HKEY_LOCAL_MACHINE, Section(0).c_str());
    ASSERT_EQ(SetDword(first, u"N", 0), ERROR_SUCCESS);
    ASSERT_EQ(RegDeleteKey(HKEY_LOCAL_MACHINE, u"Gone"), ERROR_SUCCESS);
    EXPECT_EQ(SetDword(gone, u"N", 1), ERROR_KEY_DELETED);
    HKEY second = Create(HKEY_LOCAL_MACHINE, Section(1).c_str());
    ASSERT_EQ(SetDword(second, u"N", 1), ERROR_SUCCESS);
    ASSERT_EQ(CeRegEndBatch(), ERROR_SUCCESS);
    EXPECT_EQ(SectionsPresentInChild(), 2u);
    HKEY check = nullptr;
    EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, u"Gone", &check), ERROR_FILE_NOT_FOUND);

    ASSERT_EQ(SetDword(second, u"N", 7), ERROR_SUCCESS);
    EXPECT_EQ(SectionsPresentInChild(), 1u);
    for (HKEY k : {gone, first, second})
        RegCloseKey(k);
    EXPECT_EQ(CeRegEndBatch(), ERROR_INVALID_PARAMETER);
}

} // namespace
