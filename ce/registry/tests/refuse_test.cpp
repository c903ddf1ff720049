// The test hook that makes chosen keys refuse deletion.
#include "ce/ce.h"
#include "ce/testing/fresh_device.h"
#include "ce/registry/tests/test_util.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace regtest;
using Names = std::vector<std::u16string>;

namespace {

TEST(RegistryRefuseDelete, RefusedKeyAndItsAncestorsStayButTheirContentsGo) {
    ce::testing::FreshDevice device;
    ce::ProfileSet("Registry", "RefuseDelete", "HKCU\\Elsewhere; hklm\\SOFTWARE\\x\\KEEP");
    HKEY x = Create(HKEY_LOCAL_MACHINE, u"Software\\X");
    HKEY keep = Create(x, u"Keep");
    RegCloseKey(Create(keep, u"Inner"));
    RegCloseKey(Create(x, u"Other"));
    SetSz(x, u"A", u"a");
    SetSz(keep, u"B", u"b");

    EXPECT_EQ(RegDeleteKey(HKEY_LOCAL_MACHINE, u"Software"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteKey(HKEY_LOCAL_MACHINE, u"Software\\X"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteKey(x, u"Keep"), ERROR_ACCESS_DENIED);
    // A refused subtree delete changes nothing.
    EXPECT_EQ(SubKeys(x), (Names{u"Keep", u"Other"}));
    EXPECT_EQ(SubKeys(keep), Names{u"Inner"});
    // One by one everything else goes.
    EXPECT_EQ(RegDeleteKey(x, u"Other"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKey(keep, u"Inner"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteValue(x, u"A"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteValue(keep, u"B"), ERROR_SUCCESS);
    EXPECT_EQ(SubKeys(x), Names{u"Keep"});

    // Another process sees the same refusal.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        ::_exit(RegDeleteKey(HKEY_LOCAL_MACHINE, u"Software\\X") == ERROR_ACCESS_DENIED ? 0 : 1);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    // Without the hook the key goes.
    ce::ProfileSet("Registry", "RefuseDelete", "");
    EXPECT_EQ(RegDeleteKey(HKEY_LOCAL_MACHINE, u"Software\\X"), ERROR_SUCCESS);
    RegCloseKey(x);
    RegCloseKey(keep);
}

} // namespace
