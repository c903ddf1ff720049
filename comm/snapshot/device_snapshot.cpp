#include "comm/snapshot/device_snapshot.h"

#include "platform/log.h"
#include "comm/snapshot/phone_status.h"

#include "ce/ce.h"

void CDeviceSnapshot::Reset() {
    m_dwSnapshotID = 0;
    m_bVersionMajor = m_bVersionMinor = 0;
    m_wBuild = 0;
    m_nType = 0;
    m_bProductID = 0;
    m_dwNameType = 0;
    m_strID.Empty(), m_strDUPID.Empty(), m_strName.Empty(), m_strExchangeIds.Empty();
    m_strClass.Empty(), m_strZda.Empty(), m_strCustomAttr.Empty(), m_strSupportInfo.Empty();
    m_info.Clear(), m_programs.Clear(), m_certs.Clear();
    m_dcrv.Clear(), m_temrv.Clear(), m_arv.Clear(), m_grv.Clear();
    m_dwTCFlag = 0;
    m_strTCDecisionTime.Empty();
    m_llDeviceTime = 0;
    m_strIP.Empty();
    m_nIPType = 0;
    m_dwConnStat = 0;
    m_qwTotalSpace = m_qwFreeSpace = m_qwTotalMem = m_qwFreeMem = ~0ULL;
    m_qwTotalExternal = m_qwFreeExternal = ~0ULL;
    m_bPower = m_bPower2 = 255;
    m_strMAC.Empty(), m_strSSID.Empty();
    m_nRSSI = 0;
    m_strIMSINumber.Empty(), m_strPhoneNumber.Empty(), m_strSerialNumber.Empty();
    m_strCarrier.Empty();
    m_bInRoaming = 0;
    m_dwCellSignal = 0;
    m_strSSF.Empty(), m_strCab.Empty(), m_strPlatform.Empty(), m_strOEM.Empty();
    m_dwProcessor = 0;
    m_dwOSVer = 0;
    m_dwOSType = 1;
    m_strCpuName.Empty(), m_strSPVer.Empty();
    m_dwFKV = 0;
    m_strCustomData.Empty(), m_strProfile.Empty();
    m_strOEMVersion.Empty(), m_strHardwareSerial.Empty(), m_strHardwareVersion.Empty();
    m_strModel.Empty(), m_strRpaConfigID.Empty();
}

std::u16string EncodeNestedList(const CWireNameValueList& list) {
    std::u16string s = list.ToString();
    for (WCHAR& c : s) {
        if (c == u';')
            c = u'|';
        else if (c == u'=')
            c = u':';
    }
    return s;
}

namespace {

// Writes the keys against the cached snapshot (null: a complete snapshot).
class KeyWriter {
  public:
    KeyWriter(CWireNameValueList& list, const CDeviceSnapshot* cached) : l(list), old(cached) {}

    void Text(const char16_t* key, const CString& v) { l.Set(key, v.str(), true); }
    void UInt(const char16_t* key, DWORD v) { l.SetUInt(key, v); }
    void Int(const char16_t* key, LONG v) { l.SetInt(key, v); }
    void Size(const char16_t* key, ULONGLONG v) { l.SetUInt64(key, v); }

    template <class T> bool Changed(const T& now, const T& before) const {
        return !old || now != before;
    }
    bool ChangedList(const CWireNameValueList& now, const CWireNameValueList& before) const {
        return !old || now.ToString() != before.ToString();
    }
    bool Partial() const { return old != nullptr; }

    CWireNameValueList& l;
    const CDeviceSnapshot* old;
};

} // namespace

void CDeviceSnapshot::BuildList(CWireNameValueList& list, bool partialAllowed) {
    list.Clear();
    CDeviceSnapshot cached;
    const CDeviceSnapshot* old = nullptr;
    if (partialAllowed) {
        cached.Reset();
        if (cached.LoadCached()) {
            m_dwSnapshotID = cached.m_dwSnapshotID + 1;
            LogEvent(u"Creating partial snapshot (ID=%u)", m_dwSnapshotID);
            old = &cached;
        } else {
            m_dwSnapshotID = 1;
            LogEvent(u"Creating complete snapshot");
        }
    }
    const CDeviceSnapshot& o = old ? *old : *this;
    KeyWriter w(list, old);

    w.UInt(u"SnapshotID", m_dwSnapshotID);
    w.Int(u"Version", m_bVersionMajor * 256 + m_bVersionMinor);
    w.UInt(u"Build", m_wBuild);
    w.Int(u"Type", m_nType);
    w.Int(u"ProductID", m_bProductID);
    if (w.Changed(m_dwNameType, o.m_dwNameType)) w.UInt(u"NameType", m_dwNameType);
    if (!m_strID.IsEmpty()) w.Text(u"ID", m_strID);
    if (!m_strDUPID.IsEmpty()) w.Text(u"DUPID", m_strDUPID);
    if (w.Changed(m_strName, o.m_strName) || m_strName.Find(u"%AUTONUM%") >= 0)
        w.Text(u"Name", m_strName);
    w.Text(u"ExchangeIds", m_strExchangeIds);
    w.Text(u"Class", m_strClass);
    if (!m_strZda.IsEmpty()) w.Text(u"Zda", m_strZda);
    w.Text(u"Info", EncodeNestedList(m_info));
    if (!m_strCustomAttr.IsEmpty()) w.Text(u"CustomAttr", m_strCustomAttr);
    if (!m_strSupportInfo.IsEmpty()) w.Text(u"SupportInfo", m_strSupportInfo);
    w.UInt(u"TCFlag", m_dwTCFlag);
    if (!m_strTCDecisionTime.IsEmpty() && m_dwTCFlag != 0)
        w.Text(u"TCDecisionTime", m_strTCDecisionTime);
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    w.l.SetInt64(u"DeviceTime", LONGLONG(ce::FileTimeValue(now)));
    w.Text(u"IP", m_strIP);
    if (w.Changed(m_nIPType, o.m_nIPType)) w.Int(u"IPType", m_nIPType);
    if (w.Changed(m_dwConnStat, o.m_dwConnStat)) w.UInt(u"ConnStat", m_dwConnStat);
    const struct {
        const char16_t* key;
        ULONGLONG now, before;
    } sizes[] = {{u"TotalSpace", m_qwTotalSpace, o.m_qwTotalSpace},
                 {u"FreeSpace", m_qwFreeSpace, o.m_qwFreeSpace},
                 {u"TotalMem", m_qwTotalMem, o.m_qwTotalMem},
                 {u"FreeMem", m_qwFreeMem, o.m_qwFreeMem},
                 {u"TotalExternal", m_qwTotalExternal, o.m_qwTotalExternal},
                 {u"FreeExternal", m_qwFreeExternal, o.m_qwFreeExternal}};
    for (auto& s : sizes)
        if (w.Changed(s.now, s.before)) w.Size(s.key, s.now);
    if (w.Changed(m_bPower, o.m_bPower)) w.Int(u"Power", m_bPower);
    if (w.Changed(m_bPower2, o.m_bPower2)) w.Int(u"Power2", m_bPower2);
    if (w.Changed(m_strMAC, o.m_strMAC)) w.Text(u"MAC", m_strMAC);
    w.Text(u"SSID", m_strSSID);
    w.Int(u"RSSI", m_nRSSI);
    if (w.Changed(m_strIMSINumber, o.m_strIMSINumber) && !PhoneStatusHidesImsi())
        w.Text(u"IMSINumber", m_strIMSINumber);
    if (w.Changed(m_strPhoneNumber, o.m_strPhoneNumber)) w.Text(u"PhoneNumber", m_strPhoneNumber);
    if (w.Changed(m_strSerialNumber, o.m_strSerialNumber))
        w.Text(u"SerialNumber", m_strSerialNumber);
    if (w.Changed(m_strCarrier, o.m_strCarrier)) w.Text(u"Carrier", m_strCarrier);
    if (w.Changed(m_bInRoaming, o.m_bInRoaming)) w.Int(u"InRoaming", m_bInRoaming ? 1 : 0);
    if (w.Changed(m_dwCellSignal, o.m_dwCellSignal)) w.UInt(u"CellSignal", m_dwCellSignal);
    if (m_nType == 1) {
        w.Text(u"SSF", m_strSSF);
        w.Text(u"Cab", m_strCab);
        w.Text(u"Platform", m_strPlatform);
        w.Text(u"OEM", m_strOEM);
        w.UInt(u"Processor", m_dwProcessor);
        w.UInt(u"OSVer", m_dwOSVer);
        w.UInt(u"OSType", m_dwOSType);
        if (w.Changed(m_strCpuName, o.m_strCpuName)) w.Text(u"CpuName", m_strCpuName);
        if (w.Changed(m_strSPVer, o.m_strSPVer)) w.Text(u"SPVer", m_strSPVer);
        if (w.Changed(m_dwFKV, o.m_dwFKV)) w.UInt(u"FKV", m_dwFKV);
    }
    if (w.ChangedList(m_programs, o.m_programs)) w.Text(u"Programs", EncodeNestedList(m_programs));
    for (int n = 1;; ++n) {
        std::string k = "CERT" + std::to_string(n);
        std::u16string key(k.begin(), k.end()), value;
        if (!m_certs.Get(key, value)) break;
        w.Text(key.c_str(), value);
    }
    if (w.Changed(m_strCustomData, o.m_strCustomData)) w.Text(u"CustomData", m_strCustomData);
    if (w.Changed(m_strProfile, o.m_strProfile)) w.Text(u"Profile", m_strProfile);
    if (!m_strOEMVersion.IsEmpty()) w.Text(u"OEMVersion", m_strOEMVersion);
    if (!m_strHardwareSerial.IsEmpty()) w.Text(u"HardwareSerial", m_strHardwareSerial);
    if (!m_strHardwareVersion.IsEmpty()) w.Text(u"HardwareVersion", m_strHardwareVersion);
    if (!m_strModel.IsEmpty()) w.Text(u"Model", m_strModel);
    w.Text(u"DCRV", EncodeNestedList(m_dcrv));
    w.Text(u"TEMRV", EncodeNestedList(m_temrv));
    w.Text(u"ARV", EncodeNestedList(m_arv));
    w.Text(u"GRV", EncodeNestedList(m_grv));
    w.Text(u"RpaConfigID", m_strRpaConfigID);
}
