#include "comm/snapshot/device_snapshot.h"

namespace {

void ReplaceAll(std::u16string& s, const std::u16string& from, const std::u16string& to) {
    for (size_t p = 0; (p = s.find(from, p)) != std::u16string::npos; p += to.size())
        s.replace(p, from.size(), to);
}

std::u16string DecodeNested(std::u16string s) {
    for (WCHAR& c : s) {
        if (c == u'|')
            c = u';';
        else if (c == u':')
            c = u'=';
    }
    return s;
}

std::u16string DecodePrograms(std::u16string s) {
    ReplaceAll(s, u"|program", u";program");
    for (WCHAR& c : s)
        if (c == u':') c = u'=';
    ReplaceAll(s, u"||", u";;");
    if (!s.empty() && s.back() == u'|') s.pop_back();
    return s;
}

struct KeyReader {
    const CWireNameValueList& l;
    void Text(const char16_t* key, CString& out) const {
        std::u16string v;
        if (l.Get(key, v)) out = CString(std::move(v));
    }
    void UInt(const char16_t* key, DWORD& out) const { l.GetDWORD(key, out); }
    void Int(const char16_t* key, LONG& out) const { l.GetInt(key, out); }
    void Size(const char16_t* key, ULONGLONG& out) const { l.GetUInt64(key, out); }
    template <class T> void Small(const char16_t* key, T& out) const {
        DWORD v;
        if (l.GetDWORD(key, v)) out = T(v);
    }
    void List(const char16_t* key, CWireNameValueList& out, bool programs = false) const {
        std::u16string v;
        if (l.Get(key, v)) out.Parse(programs ? DecodePrograms(v) : DecodeNested(v));
    }
};

} // namespace

bool CDeviceSnapshot::ParseList(MB& in) {
    std::u16string text;
    if (!in.PopString(text)) return false;
    CWireNameValueList l(u'"');
    l.Parse(text);
    Reset();
    KeyReader r{l};
    // A text without an ID counts as the first snapshot.
    m_dwSnapshotID = 1;
    r.UInt(u"SnapshotID", m_dwSnapshotID);
    DWORD version;
    if (l.GetDWORD(u"Version", version)) {
        m_bVersionMajor = BYTE(version >> 8);
        m_bVersionMinor = BYTE(version);
    }
    r.Small(u"Build", m_wBuild);
    r.Int(u"Type", m_nType);
    r.Small(u"ProductID", m_bProductID);
    r.UInt(u"NameType", m_dwNameType);
    r.Text(u"ID", m_strID);
    r.Text(u"DUPID", m_strDUPID);
    r.Text(u"Name", m_strName);
    r.Text(u"Class", m_strClass);
    r.Text(u"Zda", m_strZda);
    r.List(u"Info", m_info);
    r.Text(u"CustomAttr", m_strCustomAttr);
    r.Text(u"SupportInfo", m_strSupportInfo);
    r.UInt(u"TCFlag", m_dwTCFlag);
    r.Text(u"TCDecisionTime", m_strTCDecisionTime);
    l.GetInt64(u"DeviceTime", m_llDeviceTime);
    r.Text(u"IP", m_strIP);
    r.Int(u"IPType", m_nIPType);
    r.UInt(u"ConnStat", m_dwConnStat);
    r.Size(u"TotalSpace", m_qwTotalSpace);
    r.Size(u"FreeSpace", m_qwFreeSpace);
    r.Size(u"TotalMem", m_qwTotalMem);
    r.Size(u"FreeMem", m_qwFreeMem);
    r.Size(u"TotalExternal", m_qwTotalExternal);
    r.Size(u"FreeExternal", m_qwFreeExternal);
    r.Small(u"Power", m_bPower);
    r.Small(u"Power2", m_bPower2);
    r.Text(u"MAC", m_strMAC);
    r.Text(u"SSID", m_strSSID);
    r.Int(u"RSSI", m_nRSSI);
    r.Text(u"IMSINumber", m_strIMSINumber);
    r.Text(u"PhoneNumber", m_strPhoneNumber);
    r.Text(u"SerialNumber", m_strSerialNumber);
    r.Text(u"Carrier", m_strCarrier);
    r.Small(u"InRoaming", m_bInRoaming);
    m_bInRoaming = m_bInRoaming ? 1 : 0;
    r.UInt(u"CellSignal", m_dwCellSignal);
    if (m_nType == 1) {
        r.Text(u"ExchangeIds", m_strExchangeIds);
        r.Text(u"SSF", m_strSSF);
        r.Text(u"Cab", m_strCab);
        r.Text(u"Platform", m_strPlatform);
        r.Text(u"OEM", m_strOEM);
        r.UInt(u"Processor", m_dwProcessor);
        r.UInt(u"OSVer", m_dwOSVer);
        r.UInt(u"OSType", m_dwOSType);
        r.Text(u"CpuName", m_strCpuName);
        r.Text(u"SPVer", m_strSPVer);
        r.UInt(u"FKV", m_dwFKV);
        r.Text(u"CustomData", m_strCustomData);
        r.Text(u"Profile", m_strProfile);
        r.Text(u"Model", m_strModel);
        r.List(u"DCRV", m_dcrv);
        r.List(u"TEMRV", m_temrv);
        r.List(u"ARV", m_arv);
        r.List(u"GRV", m_grv);
    }
    r.List(u"Programs", m_programs, true);
    for (int n = 1;; ++n) {
        std::string k = "CERT" + std::to_string(n);
        std::u16string key(k.begin(), k.end()), value;
        if (!l.Get(key, value)) break;
        m_certs.Set(key, value, true);
    }
    r.Text(u"OEMVersion", m_strOEMVersion);
    r.Text(u"HardwareSerial", m_strHardwareSerial);
    r.Text(u"HardwareVersion", m_strHardwareVersion);
    r.Text(u"RpaConfigID", m_strRpaConfigID);
    return true;
}
