#include "comm/snapshot/device_snapshot.h"

#include "platform/app_key.h"
#include "platform/config/bexa_config.h"
#include "platform/config/bootstrap_settings.h"
#include "platform/device/custom_data.h"
#include "platform/device/device_type.h"
#include "platform/log.h"
#include "platform/net/conn_mgr.h"
#include "platform/net/ip_helper.h"
#include "platform/net/tapi_helper.h"
#include "platform/reg.h"

#include "ce/ce.h"

#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>

namespace {

const WCHAR kPhoneKey[] = u"System\\State\\Phone";

// The manufacturing serial of Quillfern-family devices, newer and older kernel
// control codes of their OAL.
constexpr DWORD kIoctlQuillfernSerialEx = 0x01012418;
constexpr DWORD kIoctlQuillfernSerial = 0x010123F4;
// Root folders that are mounted storage cards.
constexpr DWORD kMountedFolder = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_TEMPORARY;

CString AppValue(LPCWSTR name) {
    WCHAR value[MAX_PATH] = {};
    DWORD size = MAX_PATH;
    if (!RegGetAppValue(name, value, &size)) return CString();
    return CString(value);
}

// A registry string of at most `chars` characters; empty when missing.
CString RegText(HKEY root, LPCWSTR path, LPCWSTR name, DWORD chars = MAX_PATH) {
    CReg key;
    if (key.Open(path, KEY_READ, root) != ERROR_SUCCESS) return CString();
    std::unique_ptr<WCHAR[]> value(new WCHAR[chars + 1]());
    DWORD size = chars;
    if (key.QueryString(name, value.get(), &size) != ERROR_SUCCESS) return CString();
    value[chars] = 0;
    return CString(value.get());
}

CString Config(LPCWSTR section, LPCWSTR name, int chars = MAX_PATH) {
    std::unique_ptr<WCHAR[]> value(new WCHAR[chars]());
    CBexaConfig::GetProfileString(section, name, value.get(), chars);
    return CString(value.get());
}

CString SystemText(UINT action) {
    WCHAR text[MAX_PATH] = {};
    SystemParametersInfo(action, MAX_PATH, text, 0);
    text[MAX_PATH - 1] = 0;
    return CString(text);
}

// The cellular line is read once per process (per device root).
const TapiLineInfo& CellularLine() {
    static std::mutex lock;
    static std::filesystem::path readOn;
    std::filesystem::path root = ce::DeviceRoot();
    bool read = false;
    {
        std::lock_guard<std::mutex> guard(lock);
        if (readOn != root) {
            readOn = root;
            read = true;
        }
    }
    if (read) CTAPIHelper::ReadLineInfo();
    return CTAPIHelper::LineInfo();
}

// The adapter whose address list holds ip (text comparison).
bool AdapterWithIp(const CString& ip, IP_ADAPTER_INFO* out) {
    std::unique_ptr<BYTE[]> list = GetAdaptersInfoList();
    for (auto* a = reinterpret_cast<const IP_ADAPTER_INFO*>(list.get()); a; a = a->Next)
        for (const IP_ADDR_STRING* s = &a->IpAddressList; s; s = s->Next) {
            WCHAR text[17] = {};
            MultiByteToWideChar(CP_ACP, 0, s->IpAddress.String, 16, text, 16);
            if (!ip.IsEmpty() && ip == text) {
                *out = *a;
                out->Next = nullptr;
                out->IpAddressList.Next = nullptr;
                out->CurrentIpAddress = &out->IpAddressList;
                return true;
            }
        }
    return false;
}

CString CpuName() {
    BYTE record[576] = {};
    DWORD returned = 0;
    if (!KernelIoControl(IOCTL_PROCESSOR_INFORMATION, nullptr, 0, record, sizeof record, &returned))
        return CString();
    WCHAR name[41] = {};
    std::memcpy(name, record + 84, 80);
    DWORD clock = 0;
    std::memcpy(&clock, record + 572, 4);
    if (clock == 0) return CString(name);
    if (clock >= 1000000) clock /= 1000000;
    CString text;
    text.Format(u"%s (%dMHz)", name, int(clock));
    return text;
}

CString StorageFolders() {
    CString ssf = u"\\";
    bool first = true;
    WIN32_FIND_DATA found{};
    HANDLE find = FindFirstFile(u"\\*", &found);
    if (find == INVALID_HANDLE_VALUE) return ssf;
    do {
        CString name(found.cFileName);
        if ((found.dwFileAttributes & kMountedFolder) != kMountedFolder || name == u"." ||
            name == u".." || name.CompareNoCase(u"NETWORK") == 0)
            continue;
        if (!first) ssf += u"/\\";
        ssf += name;
        first = false;
    } while (FindNextFile(find, &found));
    FindClose(find);
    return ssf.Left(200);
}

void LoadCustomData(LPCWSTR section, BOOL onlyWithValue, CString& out) {
    CustomDataItem* list = nullptr;
    LoadCustomDataList(&list, section);
    EvaluateCustomDataList(list);
    out = FormatCustomDataList(list, onlyWithValue);
    FreeCustomDataList(&list);
}

} // namespace

void CDeviceSnapshot::ReadVendorSerial() {
    CString oem = SystemText(SPI_GETOEMINFO);
    oem.MakeLower();
    if (oem.Find(u"quillfern") < 0 && oem.Find(u"orvel") < 0) return;
    WCHAR serial[512 + 1] = {};
    DWORD returned = 0;
    if (!KernelIoControl(kIoctlQuillfernSerialEx, nullptr, 0, serial, 1024, &returned)) {
        LogError(u"get quillfern mfg serial number ex failed");
        std::memset(serial, 0, sizeof serial);
        if (!KernelIoControl(kIoctlQuillfernSerial, nullptr, 0, serial, 1024, &returned)) {
            LogError(u"get quillfern mfg serial number failed");
            return;
        }
    }
    serial[512] = 0;
    m_strHardwareSerial = serial;
}

void CDeviceSnapshot::Collect(SOCKET dsSocket) {
    Reset();
    m_bVersionMajor = 5;
    m_bVersionMinor = 6;
    m_wBuild = 1;
    m_bProductID = 5;
    m_bInRoaming = 0;

    {
        CReg phone;
        DWORD status = 0;
        if (phone.Open(kPhoneKey, KEY_READ) == ERROR_SUCCESS &&
            phone.GetDWORD(u"Status", &status, 0) == ERROR_SUCCESS)
            m_bInRoaming = (status & 0x200) != 0;
    }

    const TapiLineInfo& line = CellularLine();
    if (line.read) {
        m_strPhoneNumber = line.phoneNumber;
        m_strSerialNumber = line.imei;
        m_strIMSINumber = line.imsi;
    }
    if (m_strSerialNumber.IsEmpty()) m_strSerialNumber = AppValue(u"IMEI");

    switch (GetDeviceId()) {
    case DeviceType::LxeMx9:
    case DeviceType::LxeTecton:
    case DeviceType::Lxe:
    case DeviceType::LxePocketPC:
        if (HMODULE lxe = LoadLibrary(u"LXEAPI.dll")) {
            using SerialFn = int (*)(char*);
            if (auto get = reinterpret_cast<SerialFn>(GetProcAddress(lxe, u"LXEVersionSerial"))) {
                char serial[101] = {};
                if (get(serial) == 1) {
                    serial[100] = 0;
                    WCHAR wide[101] = {};
                    MultiByteToWideChar(CP_ACP, 0, serial, -1, wide, 100);
                    m_strHardwareSerial = wide;
                }
            }
            FreeLibrary(lxe);
        }
        break;
    case DeviceType::Quillfern61QV:
        ReadVendorSerial();
        break;
    default:
        break;
    }

    if (m_strPhoneNumber.IsEmpty()) m_strPhoneNumber = AppValue(u"PhoneNumber");

    m_strCarrier = RegText(HKEY_LOCAL_MACHINE, kPhoneKey, u"Current Operator Name");
    {
        CReg phone; // read and write, created when missing
        if (phone.Open(kPhoneKey, KEY_ALL_ACCESS) == ERROR_SUCCESS) {
            WCHAR name[257] = {};
            DWORD size = 257;
            if (phone.QueryString(u"Current Operator Name", name, &size) == ERROR_SUCCESS &&
                name[0])
                phone.GetDWORD(u"Signal Strength", &m_dwCellSignal, 0);
        }
    }

    m_strExchangeIds = Config(u"Device", u"ExchangeIds");
    if (m_strExchangeIds.IsEmpty())
        m_strExchangeIds =
            RegText(HKEY_CURRENT_USER, u"Software\\Microsoft\\ActiveSync", u"DeviceID");

    DWORD address = 0;
    if (dsSocket != INVALID_SOCKET) {
        sockaddr_in local{};
        socklen_t length = sizeof local;
        if (getsockname(dsSocket, reinterpret_cast<sockaddr*>(&local), &length) == 0)
            address = local.sin_addr.s_addr;
    }
    WCHAR ip[MAX_PATH] = {};
    GetLocalIpString(ip, address);
    m_strIP = ip;

    IP_ADAPTER_INFO adapter{};
    bool haveAdapter = false;
    if (LoadIpHelper()) {
        haveAdapter = AdapterWithIp(m_strIP, &adapter);
        if (haveAdapter) m_nIPType = adapter.DhcpEnabled ? 2 : 1;
        WCHAR mac[41] = {};
        GetMacAddressString(mac);
        m_strMAC = mac;
    }

    char ipText[MAX_PATH] = {};
    WideCharToMultiByte(CP_ACP, 0, ip, -1, ipText, MAX_PATH, nullptr, nullptr);
    m_dwConnStat = GetConnectionTypes(ip[0] ? inet_addr(ipText) : 0);
    if (GetLastError() == DWORD(E_NOTIMPL))
        m_dwConnStat = haveAdapter ? GetAdapterConnectionType(adapter) : 0;

    m_nType = 1;
    SYSTEM_INFO system{};
    GetSystemInfo(&system);
    m_dwProcessor = system.dwProcessorType;
    m_strPlatform = SystemText(SPI_GETPLATFORMTYPE);
    m_strOEM = SystemText(SPI_GETOEMINFO);

    m_dwOSType = 103;
    OSVERSIONINFO version{};
    version.dwOSVersionInfoSize = sizeof version;
    if (GetVersionEx(&version)) {
        m_dwOSVer = version.dwMajorVersion * 65536 + version.dwMinorVersion;
        m_strSPVer = version.szCSDVersion;
        if (version.dwMajorVersion >= 5) m_dwOSType = 104;
    }
    m_strCpuName = CpuName();

    WCHAR folder[MAX_PATH] = {};
    if (GetZdaDir(folder)) {
        m_strZda = AgentIniPathIn(CString(folder));
        m_dwNameType = DWORD(CBexaConfig::GetProfileInt(u"Device", u"NameType", 0));
        // A configured name may be longer than the 250 characters it is cut to.
        m_strName = Config(u"Device", u"DeviceName", 4096);
        bool write = false;
        if (m_strName.IsEmpty() && m_dwNameType == 1) {
            m_strName = Config(u"Device", u"DeviceID");
            write = true;
        } else {
            write = ExpandNameMacros();
        }
        if (write) {
            CBexaConfig::WriteProfileString(u"Device", u"DeviceName", m_strName);
            CBexaConfig::Export(FALSE);
        }
        m_strClass = Config(u"Device", u"DeviceClass");
        m_dwTCFlag = DWORD(CBexaConfig::GetProfileInt(u"Info", u"TCFlag", 0));
        m_strTCDecisionTime = Config(u"Info", u"TCDecisionTime");
        m_strCustomAttr = Config(u"CustomAttr", u"Timestamp");
        m_strSupportInfo = Config(u"SupportInfo", u"SupportInfoVersion");
        constexpr int kNames = 102400;
        std::unique_ptr<WCHAR[]> names(new WCHAR[kNames]());
        if (CBexaConfig::GetProfileString(u"Info", nullptr, names.get(), kNames) > 0)
            for (LPCWSTR name = names.get(); *name; name += wcslen(name) + 1)
                m_info.Set(name, std::u16string(static_cast<LPCWSTR>(Config(u"Info", name))), true);
        LoadCustomData(u"CustomData", FALSE, m_strCustomData);
        LoadCustomData(u"Profile", TRUE, m_strProfile);
        CString xid = AppValue(u"XID");
        if (!xid.IsEmpty()) m_info.Set(u"XID", std::u16string(static_cast<LPCWSTR>(xid)), true);
    }

    m_strSSF = StorageFolders();
    m_strCab = RegText(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Apps\\Quillfern Remote Tidewarden Agent",
                       u"CabFile", 200);

    ULARGE_INTEGER freeToCaller{}, total{};
    if (GetDiskFreeSpaceEx(u"\\", &freeToCaller, &total, nullptr)) {
        m_qwTotalSpace = total.QuadPart;
        m_qwFreeSpace = freeToCaller.QuadPart;
    }
    MEMORYSTATUS memory{};
    memory.dwLength = sizeof memory;
    GlobalMemoryStatus(&memory);
    m_qwTotalMem = memory.dwTotalPhys;
    m_qwFreeMem = memory.dwAvailPhys;

    CReg identity;
    if (identity.Open(u"\\SOFTWARE\\MSP\\IdentityAttributes", KEY_READ) == ERROR_SUCCESS) {
        auto fill = [&](CString& field, LPCWSTR name) {
            if (!field.IsEmpty()) return false;
            identity.QueryStringValue(name, field);
            return !field.IsEmpty();
        };
        fill(m_strOEMVersion, u"OEMVersion");
        fill(m_strHardwareSerial, u"serial");
        fill(m_strHardwareVersion, u"MPAPlatformVersion");
        if (fill(m_strModel, u"deviceModel")) m_strOEM = u"Motorola";
    }
}
