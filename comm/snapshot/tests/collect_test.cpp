#include "comm/snapshot/device_snapshot.h"

#include "comm/certs/win_cert_store.h"
#include "platform/app_key.h"
#include "platform/config/bexa_config.h"
#include "platform/config/bootstrap_settings.h"
#include "platform/log.h"
#include "platform/reg.h"

#include "ce/testing/shared_object.h"
#include "platform/testing/phone_device.h"
#include "platform/testing/agent_folder.h"
#include "platform/testing/device_log.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using ce::testing::FreshDevice;
using platform_testing::LogFileCount;
using platform_testing::ReadHostFile;
using platform_testing::WriteHostFile;

namespace {

std::string Narrow(const CString& s) {
    return ce::Utf16ToUtf8(ce::View(static_cast<LPCWSTR>(s)));
}

void SetString(HKEY root, LPCWSTR path, LPCWSTR name, LPCWSTR value) {
    CReg key;
    ASSERT_EQ(key.Open(path, KEY_ALL_ACCESS, root), ERROR_SUCCESS);
    key.SetStringValue(name, value);
}

void SetDword(LPCWSTR path, LPCWSTR name, DWORD value) {
    CReg key;
    ASSERT_EQ(key.Open(path, KEY_ALL_ACCESS), ERROR_SUCCESS);
    key.SetDWORDValue(name, value);
}

const WCHAR kAppKey[] = u"Software\\Apps\\Quillfern\\Remote Tidewarden";

// A device with its agent folder "\IPSM".
class Collection : public ::testing::Test {
  protected:
    void SetUp() override { platform_testing::UseAgentFolder(device); }
    void TearDown() override { platform_testing::ForgetAgentFolder(); }
    std::string StoredName() const {
        WCHAR value[MAX_PATH] = {};
        CBexaConfig::GetProfileString(u"Device", u"DeviceName", value, MAX_PATH);
        return ce::Utf16ToUtf8(ce::View(value));
    }
    void Script(const std::string& name, const std::string& body) {
        auto path = device.Fs() / "Windows" / name;
        WriteHostFile(path, "#!/bin/sh\n" + body + "\n");
        ::chmod(path.c_str(), 0755);
    }
    FreshDevice device;
};

TEST_F(Collection, FillsTheRecordFromTheDevice) {
    ce::ProfileSet("Device", "PlatformType", "PocketPC");
    ce::ProfileSet("Device", "OEMInfo", "Acme Handheld");
    ce::ProfileSet("Device", "OSMajor", "5");
    ce::ProfileSet("Device", "OSMinor", "2");
    ce::ProfileSet("Device", "ServicePack", "SP1");
    ce::ProfileSet("Device", "ProcessorName", "ARMv7");
    ce::ProfileSet("Device", "ProcessorClock", "400000000");
    ce::ProfileSet("Device", "ProcessorType", "2577");
    ce::ProfileSet("Device", "TotalPhys", "134217728");
    ce::ProfileSet("Device", "AvailPhys", "33554432");
    ce::ProfileSet("Volumes", "List", "\\Storage Card;\\SD Card;\\NETWORK");
    ce::ProfileSet("Volume \\", "FreeBytes", "65536");
    ce::ProfileSet("Volume \\", "TotalBytes", "1048576");
    ce::ProfileSet("Adapters", "Count", "1");
    ce::ProfileSet("Adapter1", "Name", "ETH1");
    ce::ProfileSet("Adapter1", "Mac", "00:0A:0B:0C:0D:0E");
    ce::ProfileSet("Adapter1", "Ip", "10.0.0.9");
    ce::ProfileSet("Adapter1", "Dhcp", "1");
    ce::ProfileSet("Adapter1", "PhysicalMedium", "14");
    SetDword(u"System\\State\\Phone", u"Status", 0x210);
    SetString(HKEY_LOCAL_MACHINE, u"System\\State\\Phone", u"Current Operator Name", u"Carrier X");
    SetString(HKEY_LOCAL_MACHINE, u"System\\State\\Phone", u"Signal Strength", u"77");
    SetString(HKEY_LOCAL_MACHINE, kAppKey, u"IMEI", u"35-IMEI");
    SetString(HKEY_LOCAL_MACHINE, kAppKey, u"PhoneNumber", u"+100");
    SetString(HKEY_LOCAL_MACHINE, kAppKey, u"XID", u"X-9");
    SetString(HKEY_CURRENT_USER, u"Software\\Microsoft\\ActiveSync", u"DeviceID", u"AS-1");
    SetString(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Apps\\Quillfern Remote Tidewarden Agent", u"CabFile",
              u"\\agent.cab");
    CBexaConfig::WriteProfileString(u"Device", u"DeviceClass", u"Vans");
    CBexaConfig::WriteProfileString(u"Info", u"TCFlag", u"3");
    CBexaConfig::WriteProfileString(u"Info", u"Site", u"North");
    CBexaConfig::WriteProfileString(u"CustomAttr", u"Timestamp", u"T1");
    CBexaConfig::WriteProfileString(u"CustomData", u"Answer", u"4;2");
    CBexaConfig::WriteProfileString(u"Profile", u"Empty", u"COUNTER://");
    CBexaConfig::WriteProfileString(u"Profile", u"Kept", u"yes");

    CDeviceSnapshot s;
    s.Collect();
    EXPECT_EQ(s.m_bVersionMajor, 5);
    EXPECT_EQ(s.m_bVersionMinor, 6);
    EXPECT_EQ(s.m_wBuild, 1);
    EXPECT_EQ(s.m_bProductID, 5);
    EXPECT_EQ(s.m_nType, 1);
    EXPECT_EQ(s.m_bInRoaming, 1);
    EXPECT_EQ(Narrow(s.m_strCarrier), "Carrier X");
    EXPECT_EQ(s.m_dwCellSignal, 77u);
    EXPECT_EQ(Narrow(s.m_strSerialNumber), "35-IMEI");
    EXPECT_EQ(Narrow(s.m_strPhoneNumber), "+100");
    EXPECT_EQ(Narrow(s.m_strExchangeIds), "AS-1");
    EXPECT_EQ(Narrow(s.m_strMAC), "000A0B0C0D0E");
    EXPECT_EQ(Narrow(s.m_strPlatform), "PocketPC");
    EXPECT_EQ(Narrow(s.m_strOEM), "Acme Handheld");
    EXPECT_EQ(s.m_dwProcessor, 2577u);
    EXPECT_EQ(s.m_dwOSType, 104u);
    EXPECT_EQ(s.m_dwOSVer, 0x50002u);
    EXPECT_EQ(Narrow(s.m_strSPVer), "SP1");
    EXPECT_EQ(Narrow(s.m_strCpuName), "ARMv7 (400MHz)");
    EXPECT_EQ(Narrow(s.m_strZda), "\\IPSM\\zda.ini");
    EXPECT_EQ(Narrow(s.m_strClass), "Vans");
    EXPECT_EQ(s.m_dwTCFlag, 3u);
    EXPECT_EQ(Narrow(s.m_strCustomAttr), "T1");
    EXPECT_EQ(ce::Utf16ToUtf8(s.m_info.ToString()), "TCFlag=\"3\";Site=\"North\";XID=\"X-9\"");
    EXPECT_EQ(Narrow(s.m_strCustomData), "Answer=\"4\x02"
                                         "2\";");
    EXPECT_EQ(Narrow(s.m_strProfile), "Kept=\"yes\";");
    EXPECT_EQ(Narrow(s.m_strSSF), "\\SD Card/\\Storage Card");
    EXPECT_EQ(Narrow(s.m_strCab), "\\agent.cab");
    EXPECT_EQ(s.m_qwTotalSpace, 1048576u);
    EXPECT_EQ(s.m_qwFreeSpace, 65536u);
    EXPECT_EQ(s.m_qwTotalMem, 134217728u);
    EXPECT_EQ(s.m_qwFreeMem, 33554432u);

    // The address of the DS socket picks the adapter; without Connection
    // Manager the adapter's own kind is the connection type.
    SOCKET listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
    ce::ProfileSet("Adapter1", "Ip", "127.0.0.1");
    s.Collect(listener);
    EXPECT_EQ(Narrow(s.m_strIP), "127.0.0.1");
    EXPECT_EQ(s.m_nIPType, 2);
    EXPECT_EQ(s.m_dwConnStat, 0x10u);
    closesocket(listener);
}

TEST_F(Collection, CellularLineAndConnectionManager) {
    platform_testing::InstallFakePhone(device, {"Coredll.dll", "CellCore.dll"});
    ce::ProfileSet("Telephony", "Lines", "Cellular Line");
    ce::ProfileSet("Telephony", "Address", "+4912345");
    ce::ProfileSet("Telephony", "Imei", "356938035643809");
    ce::ProfileSet("Telephony", "Imsi", "262011234567890");
    ce::ProfileSet("ConnMgr", "Entries", "2");
    ce::ProfileSet("ConnMgr", "Entry1", "7,1,0x10,0,127.0.0.1,ActiveSync");
    ce::ProfileSet("ConnMgr", "Entry2", "2,2,0x10,0,10.9.9.9,WLAN");
    SetString(HKEY_LOCAL_MACHINE, kAppKey, u"IMEI", u"unused");
    SOCKET ds = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(ds, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
    CDeviceSnapshot s;
    s.Collect(ds);
    closesocket(ds);
    EXPECT_EQ(Narrow(s.m_strPhoneNumber), "+4912345");
    EXPECT_EQ(Narrow(s.m_strSerialNumber), "356938035643809");
    EXPECT_EQ(Narrow(s.m_strIMSINumber), "262011234567890");
    EXPECT_EQ(s.m_nIPType, 0); // no adapter holds the address
    // Only the entries that carry the DS connection's address.
    EXPECT_EQ(s.m_dwConnStat, 0x10000u);
}

TEST_F(Collection, DeviceNameMacros) {
    Script("code.sh", "exit $1");
    struct Case {
        const char* name;
        int nameType;
        const char* expanded;
        bool written;
    };
    const std::string longName(300, 'n');
    const Case cases[] = {
        {"Van-%IMEI%", 2, "Van-UnknownIMEI", true},
        {"%exe://\\Windows\\code.sh 42%", 2, "42", true},
        {"%EXE://\\Windows\\code.sh 7%-%imsi%-%Esn%", 2, "7-UnknownIMSI-UnknownESN", true},
        {"", 1, "DEV-ID-1", true},
        {"", 2, "", false},
        {longName.c_str(), 2, nullptr, true},
        {"%MAC%/%PhoneNumber%", 2, "*NOMAC*/UnknownPhoneNumber", true},
        {"Plain", 2, "Plain", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CBexaConfig::WriteProfileString(u"Device", u"DeviceName", ce::Utf8ToUtf16(c.name).c_str());
        CBexaConfig::WriteProfileInt(u"Device", u"NameType", c.nameType);
        CBexaConfig::WriteProfileString(u"Device", u"DeviceID", u"DEV-ID-1");
        std::filesystem::remove(device.Fs() / "IPSM" / "zda.ini");
        CDeviceSnapshot s;
        s.Collect();
        std::string expected = c.expanded ? c.expanded : longName.substr(0, 250);
        EXPECT_EQ(Narrow(s.m_strName), expected);
        EXPECT_EQ(StoredName(), expected);
        std::string ini = ReadHostFile(device.Fs() / "IPSM" / "zda.ini");
        EXPECT_EQ(ini.find("DeviceName=" + expected) != std::string::npos, c.written) << ini;
        // Expanded once: the next collection finds nothing to write.
        std::filesystem::remove(device.Fs() / "IPSM" / "zda.ini");
        s.Collect();
        EXPECT_EQ(Narrow(s.m_strName), expected);
        EXPECT_FALSE(std::filesystem::exists(device.Fs() / "IPSM" / "zda.ini"));
    }
}

TEST(NameMacros, FindAndReplace) {
    EXPECT_EQ(Narrow(FindDynamicNameMacro(u"a%TXT://\\x.txt%b%exe://\\y%")), "%exe://\\y%");
    EXPECT_EQ(Narrow(FindDynamicNameMacro(u"a%reg://HKLM?VN=x")), "");
    EXPECT_EQ(Narrow(FindDynamicNameMacro(u"%MAC%")), "");
    CString text = u"x%ip%y%IP%";
    EXPECT_TRUE(ReplaceNoCase(text, u"%IP%", u"%ip%"));
    EXPECT_EQ(Narrow(text), "x%ip%y%ip%"); // inserted values are not searched again
    EXPECT_FALSE(ReplaceNoCase(text, u"%MAC%", u"m"));
}

TEST_F(Collection, IdentityAttributesAndVendorSerial) {
    ce::ProfileSet("Device", "OEMInfo", "Quillfern Handheld");
    SetString(HKEY_LOCAL_MACHINE, u"SOFTWARE\\MSP\\IdentityAttributes", u"deviceModel", u"MC55");
    SetString(HKEY_LOCAL_MACHINE, u"SOFTWARE\\MSP\\IdentityAttributes", u"serial", u"S-1");
    SetString(HKEY_LOCAL_MACHINE, u"SOFTWARE\\MSP\\IdentityAttributes", u"OEMVersion", u"V2");
    CDeviceSnapshot s;
    s.Collect();
    EXPECT_EQ(Narrow(s.m_strOEM), "Motorola");
    EXPECT_EQ(Narrow(s.m_strModel), "MC55");
    EXPECT_EQ(Narrow(s.m_strHardwareSerial), "S-1");
    EXPECT_EQ(Narrow(s.m_strOEMVersion), "V2");

    // The vendor's serial controls are not on this device: both are logged.
    s.ReadVendorSerial();
    EXPECT_EQ(LogFileCount(device, "get quillfern mfg serial number"), 2);
    ce::ProfileSet("Device", "OEMInfo", "Acme");
    s.ReadVendorSerial();
    EXPECT_EQ(LogFileCount(device, "get quillfern mfg serial number"), 2);
}

TEST_F(Collection, HardwareSerialByDeviceType) {
    auto lxe = device.Fs() / "Windows" / "LXEAPI.dll";
    ASSERT_TRUE(
        ce::testing::BuildSharedObject(lxe, "#include <string.h>\nint LXEVersionSerial(char* b) { "
                                            "strcpy(b, \"LXE-SER-1\"); return 1; }\n"));
    ce::ProfileSet("Device", "OEMInfo", "LXE");
    CDeviceSnapshot s;
    s.Collect();
    EXPECT_EQ(Narrow(s.m_strHardwareSerial), "LXE-SER-1");

    FreshDevice vendor; // the vendor's own device asks its OAL, which has no answer here
    ce::ProfileSet("Device", "OEMInfo", "Quillfern, Inc");
    SetString(HKEY_LOCAL_MACHINE, u"Drivers\\USB\\FunctionDrivers\\RNDIS", u"Product",
              u"Model 61QV");
    s.Collect();
    EXPECT_EQ(Narrow(s.m_strHardwareSerial), "");
    EXPECT_EQ(LogFileCount(vendor, "get quillfern mfg serial number"), 2);
}

TEST_F(Collection, Certificates) {
    auto dir = device.Root() / "pki";
    std::filesystem::create_directories(dir);
    std::string cmd =
        "cd '" + dir.string() +
        "' && openssl req -x509 -newkey rsa:1024 -nodes -keyout k.pem -subj '/CN=Device Cert' "
        "-set_serial 513 -days 10 -outform DER -out c.der >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::string der = ReadHostFile(dir / "c.der");
    CDeviceSnapshot s;
    s.CollectCertificates();
    EXPECT_EQ(s.m_certs.Count(), 0u);
    {
        CWinCertStore my;
        ASSERT_EQ(my.Open(CERT_STORE_PROV_SYSTEM, CERT_SYSTEM_STORE_CURRENT_USER, u"MY"), S_OK);
        ASSERT_EQ(my.AddEncoded(reinterpret_cast<const BYTE*>(der.data()), DWORD(der.size()), 3,
                                kCertEncoding, nullptr),
                  S_OK);
    }
    s.CollectCertificates();
    ASSERT_EQ(s.m_certs.Count(), 1u);
    std::u16string value;
    ASSERT_TRUE(s.m_certs.Get(u"CERT1", value));
    std::string text = ce::Utf16ToUtf8(value);
    EXPECT_EQ(text.substr(0, 23), "Device Cert@@0201@@Devi") << text;
    // "%d-%02d-%02d %02d:%02d:%02d" twice
    EXPECT_EQ(text.size(), std::string("Device Cert@@0201@@Device Cert@@").size() + 2 * 19 + 2)
        << text;
}

} // namespace
