// The remove-programs entry follows the device's system version, which the
// device's profile gives.
#include "enrol/install/sync_controller.h"

#include "platform/config/bexa_config.h"

#include "ce/ce.h"
#include "ce/testing/fresh_device.h"

#include <gtest/gtest.h>

namespace {

constexpr WCHAR kAppsKey[] = u"Software\\Apps\\Quillfern Remote Tidewarden Agent";
constexpr WCHAR kAppInstallKey[] = u"Security\\AppInstall\\Quillfern Remote Tidewarden Agent";

// The DWORD value, or -1 when the key or the value is missing.
long long ReadDword(LPCWSTR keyPath, LPCWSTR name) {
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, keyPath, 0, KEY_READ, &key) != ERROR_SUCCESS) return -1;
    DWORD value = 0;
    DWORD bytes = sizeof(value);
    DWORD type = 0;
    LONG err = RegQueryValueEx(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &bytes);
    RegCloseKey(key);
    return err == ERROR_SUCCESS && type == REG_DWORD ? value : -1;
}

TEST(ShowRemoveAppTest, TheEntryFollowsTheSystemVersionOfTheProfile) {
    struct Case {
        const char* major;
        const char* minor;
        const char16_t* shown;
        long long instl; // Software\Apps
        long long role;  // Security\AppInstall
    };
    for (Case c : {Case{"4", "21", u"1", 1, -1}, Case{"4", "21", u"0", 0, -1},
                   Case{"5", "1", u"0", -1, 40}, Case{"5", "2", u"0", -1, 64},
                   Case{"6", "0", u"0", -1, 40}, Case{"5", "2", u"1", -1, 24}}) {
        SCOPED_TRACE(std::string(c.major) + "." + c.minor + " shown " + char(c.shown[0]));
        ce::testing::FreshDevice device;
        ce::ProfileSet("Device", "OSMajor", c.major);
        ce::ProfileSet("Device", "OSMinor", c.minor);
        ASSERT_TRUE(CBexaConfig::WriteProfileString(u"Device", u"ShowRemoveApp", c.shown));
        SetShowRemoveApp();
        EXPECT_EQ(ReadDword(kAppsKey, u"Instl"), c.instl);
        EXPECT_EQ(ReadDword(kAppInstallKey, u"Role"), c.role);
    }
}

} // namespace
