#include "platform/config/bexa_config.h"
#include "platform/config/bootstrap_settings.h"
#include "platform/config/ini_cache.h"
#include "platform/device/device_id.h"
#include "platform/log.h"
#include "platform/reg.h"

#include "ce/testing/shared_object.h"
#include "platform/testing/agent_folder.h"
#include "platform/testing/device_log.h"

#include <gtest/gtest.h>

#include <map>

using ce::testing::FreshDevice;
using platform_testing::LogFileHas;
using platform_testing::ReadHostFile;
using platform_testing::WriteHostFile;

namespace {

std::string Narrow(const WCHAR* s) {
    return ce::Utf16ToUtf8(ce::View(s));
}

// A device whose agent folder is "\IPSM".
class Identity : public ::testing::Test {
  protected:
    void SetUp() override { Prepare(device); }
    static void Prepare(const FreshDevice& d) { platform_testing::UseAgentFolder(d); }
    void TearDown() override { platform_testing::ForgetAgentFolder(); }
    std::string ZdaIni() const { return ReadHostFile(device.Fs() / "IPSM" / "zda.ini"); }
    std::string Stored(LPCWSTR name) const {
        WCHAR value[MAX_PATH] = {};
        CBexaConfig::GetProfileString(u"Device", name, value, MAX_PATH);
        return Narrow(value);
    }
    FreshDevice device;
};

TEST_F(Identity, LoadKeepsOnlyKnownTypes) {
    struct Case {
        const char* ini;
        bool loaded;
        int type;
        int nameType;
    };
    const Case cases[] = {
        {"DeviceID=ABC\r\nDeviceIDType=3\r\nNameType=1\r\nDeviceName=Van 7\r\n", true, 3, 1},
        {"DeviceID=ABC\r\nDeviceIDType=12\r\nNameType=7\r\n", false, 0, 2},
        {"DeviceID=ABC\r\nDeviceIDType=-1\r\nNameType=-1\r\n", false, 0, -1},
        {"DeviceID=ABC\r\nDeviceIDType=9\r\n", true, 9, 0},
        {"DeviceIDType=3\r\n", false, 3, 0},
        {"DeviceID=ABC\r\nDeviceIDType=x\r\n", false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ini);
        WriteHostFile(device.Fs() / "IPSM" / "zda.ini", std::string("[Device]\r\n") + c.ini);
        Ini::RemoveProfile(u"\\IPSM\\zda.ini", TRUE);
        CDeviceID id;
        id.m_dwChanged = 3;
        EXPECT_EQ(id.Load(), c.loaded);
        EXPECT_EQ(id.DeviceIDType, c.type);
        EXPECT_EQ(id.NameType, c.nameType);
        EXPECT_EQ(id.m_dwChanged, 3u);
    }
    CDeviceID id;
    g_bootstrapSettings.Loaded = 0; // no agent folder: nothing is stored
    EXPECT_FALSE(id.Load());
    EXPECT_EQ(id.DeviceID[0], 0);
}

TEST_F(Identity, GuidTextLayout) {
    const BYTE bytes[16] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,
                            0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f, 0xf0};
    WCHAR text[39];
    FormatGuidText(bytes, text);
    EXPECT_EQ(Narrow(text), "{04030201-0605-0807-090A-0B0C0D0E0FF0}");
}

const char kRaw[] = "000102030405060708090A0B0C0D0E0F";
const char kRawGuid[] = "{03020100-0504-0706-0809-0A0B0C0D0E0F}";
const char kRecord[] =
    "2A000000 14000000 08000000 1C000000 0A000000 A1A2A3A4A5A6A7A8 B1B2B3B4B5B6B7B8B9BA";
const char kEmptyRecord[] = "14000000 14000000 00000000 14000000 00000000";
const char kUuid[] = "F0E0D0C0B0A090807060504030201000";
const char kUuidGuid[] = "{C0D0E0F0-A0B0-8090-7060-504030201000}";

TEST_F(Identity, EachTypeFromTheDevicesAnswers) {
    struct Case {
        const char* what;
        int requested;
        std::map<std::string, std::string> device; // [Device] keys
        bool adapter;
        int type;
        std::string id;
    };
    const std::vector<Case> cases = {
        {"1: raw HAL device ID", 3, {{"HalDeviceId", kRaw}}, false, 1, kRawGuid},
        {"2: preset and platform ID",
         3,
         {{"HalDeviceId", kRecord}},
         false,
         2,
         "{A4A3A2A1-A6A5-A8A7-B1B2-B3B4B5B6B7B8}"},
        {"3: HAL UUID first", 0, {{"HalUuid", kUuid}, {"HalDeviceId", kRaw}}, false, 3, kUuidGuid},
        {"zero HAL UUID: device ID",
         3,
         {{"HalUuid", std::string(32, '0')}, {"HalDeviceId", kRaw}},
         false,
         1,
         kRawGuid},
        {"6: MAC address", 6, {{"HalUuid", kUuid}}, true, 6, "000A0B0C0D0E"},
        {"6 without adapter", 6, {{"HalUuid", kUuid}}, false, 3, kUuidGuid},
        {"8: preset-platform text",
         8,
         {{"HalDeviceId", kRecord}},
         false,
         8,
         "A1A2A3A4A5A6A7A8-B1B2B3B4B5B6B7B8B9BA"},
        {"8 with empty IDs",
         8,
         {{"HalDeviceId", kEmptyRecord}, {"HalUuid", kUuid}},
         false,
         3,
         kUuidGuid},
        {"9: system UUID", 9, {{"SystemUuid", kUuid}, {"HalUuid", kRaw}}, false, 9, kUuidGuid},
        {"9 with zero UUID falls to 8",
         9,
         {{"SystemUuid", std::string(32, '0')}, {"HalDeviceId", kRecord}},
         false,
         8,
         "A1A2A3A4A5A6A7A8-B1B2B3B4B5B6B7B8B9BA"},
        {"9 without anything but a UUID", 9, {{"HalUuid", kUuid}}, false, 3, kUuidGuid},
        {"unknown type: default", 4, {{"HalDeviceId", kRaw}}, false, 1, kRawGuid},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FreshDevice fresh;
        Prepare(fresh);
        for (auto& [key, value] : c.device)
            ce::ProfileSet("Device", key, value);
        if (c.adapter) {
            ce::ProfileSet("Adapters", "Count", "1");
            ce::ProfileSet("Adapter1", "Name", "ETH1");
            ce::ProfileSet("Adapter1", "Mac", "00:0A:0B:0C:0D:0E");
            ce::ProfileSet("Adapter1", "Ip", "10.0.0.9");
        }
        CDeviceID id;
        id.DeviceIDType = c.requested;
        ASSERT_TRUE(id.GenerateID());
        EXPECT_EQ(id.DeviceIDType, c.type);
        EXPECT_EQ(Narrow(id.DeviceID), c.id);
        EXPECT_EQ(id.m_dwChanged, 0u);
        EXPECT_EQ(Stored(u"DeviceID"), c.id);
        EXPECT_EQ(Stored(u"DeviceIDType"), std::to_string(c.type));
        std::string ini = ReadHostFile(fresh.Fs() / "IPSM" / "zda.ini");
        EXPECT_NE(ini.find("DeviceID=" + c.id), std::string::npos) << ini;
        if (c.requested == 6 && !c.adapter) {
            EXPECT_TRUE(
                LogFileHas(fresh, "CDeviceID::GenerateID Get MAC Fail, use Manufacturer ID."));
        }
    }
}

TEST_F(Identity, NoHardwareSourceSavesNothing) {
    ce::ProfileSet("Device", "HalDeviceId", std::string(32, '0'));
    CDeviceID id;
    id.DeviceIDType = 9;
    EXPECT_FALSE(id.GenerateID());
    EXPECT_EQ(id.DeviceIDType, 0);
    EXPECT_EQ(id.DeviceID[0], 0);
    EXPECT_EQ(Stored(u"DeviceID"), "");
    EXPECT_EQ(ZdaIni(), "");
}

TEST_F(Identity, LxeUuidComesFirst) {
    auto lxe = device.Fs() / "Windows" / "LXEAPI.dll";
    ASSERT_TRUE(ce::testing::BuildSharedObject(lxe,
                                               "#include <string.h>\nint LXEInfoGetUUID(char* b) { "
                                               "strcpy(b, \"0040-LXE-77\"); return 1; }\n"));
    ce::ProfileSet("Device", "SystemUuid", kUuid);
    CDeviceID id;
    id.DeviceIDType = 9;
    ASSERT_TRUE(id.GenerateID());
    EXPECT_EQ(id.DeviceIDType, 3);
    EXPECT_EQ(Narrow(id.DeviceID), "{0040-LXE-77}");
    EXPECT_TRUE(LogFileHas(
        device, "CDeviceID::GenerateID - LXE device identified and LXEAPI.dll is loaded."));

    // A library that answers nothing, or lacks the call, is passed over.
    ASSERT_TRUE(ce::testing::BuildSharedObject(
        lxe, "int LXEInfoGetUUID(char* b) { b[0] = 'x'; return 0; }\n"));
    id.DeviceIDType = 9;
    ASSERT_TRUE(id.GenerateID());
    EXPECT_EQ(Narrow(id.DeviceID), kUuidGuid);
    ASSERT_TRUE(
        ce::testing::BuildSharedObject(lxe, "int LXEVersionSerial(char* b) { return 1; }\n"));
    id.DeviceIDType = 9;
    ASSERT_TRUE(id.GenerateID());
    EXPECT_EQ(id.DeviceIDType, 9);
    EXPECT_TRUE(LogFileHas(
        device, "CDeviceID::GenerateID - Cannot locate LXEInfoGetUUID function in LXEAPI.dll."));
}

TEST_F(Identity, DeviceNameCopiedToIdentWhenValid) {
    struct Case {
        const char* name;
        const char* copied; // null: rejected
    };
    const Case cases[] = {
        {"Van7", "Van7"},
        {"Abc-def_123456789XYZ0", "Abc-def_1234567"},
        {"Abcdefghijklmno pq", "Abcdefghijklmno"},
        {"7Van", nullptr},
        {"Van 7", nullptr},
        {"-Van", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FreshDevice fresh;
        Prepare(fresh);
        CReg ident;
        ASSERT_EQ(ident.Open(u"Ident", KEY_ALL_ACCESS), ERROR_SUCCESS);
        ident.SetStringValue(u"Name", u"Before");
        ident.Close();
        CBexaConfig::WriteProfileInt(u"Device", u"CopyName", 1);
        CDeviceID id;
        CString name = CString(ce::Utf8ToUtf16(c.name).c_str());
        wcscpy(id.DeviceName, name);
        id.NameType = 1;
        id.m_dwChanged = CDeviceID::kNameChanged;
        EXPECT_TRUE(id.Save());
        CString now;
        ASSERT_EQ(ident.Open(u"Ident", KEY_READ), ERROR_SUCCESS);
        ident.QueryStringValue(u"Name", now);
        EXPECT_EQ(Narrow(now), c.copied ? c.copied : "Before");
        EXPECT_EQ(LogFileHas(fresh, "Windows device name not set--validation failed."),
                  c.copied == nullptr);
        EXPECT_EQ(Stored(u"DeviceName"), c.name);
        EXPECT_EQ(Stored(u"NameType"), "1");
    }
}

TEST_F(Identity, DeviceNameNotCopiedUnlessAskedOrWithoutIdent) {
    wcscpy(g_szAgentIniPath, u"\\IPSM\\zda.ini");
    CDeviceID id;
    wcscpy(id.DeviceName, u"Van7");
    id.m_dwChanged = CDeviceID::kNameChanged;
    EXPECT_TRUE(id.Save()); // CopyName 0
    CReg ident;
    EXPECT_EQ(ident.Open(u"Ident", KEY_READ), ERROR_FILE_NOT_FOUND);
    CBexaConfig::WriteProfileInt(u"Device", u"CopyName", 1);
    id.m_dwChanged = CDeviceID::kNameChanged;
    EXPECT_TRUE(id.Save()); // no Ident key: it is not made
    EXPECT_EQ(ident.Open(u"Ident", KEY_READ), ERROR_FILE_NOT_FOUND);
}

TEST_F(Identity, SaveWithoutChangesTouchesNothing) {
    CDeviceID id;
    wcscpy(id.DeviceID, u"X");
    EXPECT_TRUE(id.Save());
    CReg key;
    EXPECT_EQ(key.Open(u"Software\\Apps\\Quillfern\\Remote Tidewarden\\ZDA\\Device", KEY_READ),
              ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(ZdaIni(), "");
}

} // namespace
