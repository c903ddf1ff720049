#include "comm/snapshot/device_snapshot.h"

#include "platform/log.h"
#include "comm/snapshot/phone_status.h"
#include "comm/snapshot/snapshot_keys.h"

#include "ce/ce.h"

#include <string>
#include <type_traits>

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

using namespace snapshot_keys;

bool Changed(const Key& key, const CDeviceSnapshot& now, const CDeviceSnapshot* old) {
    if (!old) return true;
    return std::visit(
        [&](const auto& v) -> bool {
            if constexpr (requires { v.m; }) {
                const auto& value = now.*v.m;
                if constexpr (std::is_same_v<std::decay_t<decltype(value)>, CWireNameValueList>)
                    return value.ToString() != (old->*v.m).ToString();
                else
                    return value != old->*v.m;
            } else {
                return true;
            }
        },
        key.value);
}

const CString& TextOf(const Key& key, const CDeviceSnapshot& s) {
    return s.*std::get<Text>(key.value).m;
}

bool Sends(const Key& key, const CDeviceSnapshot& s, const CDeviceSnapshot* old) {
    if (key.scope == Scope::Full && s.m_nType != 1) return false;
    switch (key.send) {
    case Send::Always:
        return true;
    case Send::IfChanged:
        return Changed(key, s, old);
    case Send::IfSet:
        return !TextOf(key, s).IsEmpty();
    case Send::IfChangedOrAutoNum:
        return Changed(key, s, old) || TextOf(key, s).Find(u"%AUTONUM%") >= 0;
    case Send::IfChangedAndShown:
        return Changed(key, s, old) && !PhoneStatusHidesImsi();
    case Send::IfSetWithTCFlag:
        return !TextOf(key, s).IsEmpty() && s.m_dwTCFlag != 0;
    }
    return false;
}

void Write(CWireNameValueList& l, const Key& key, const CDeviceSnapshot& s) {
    const char16_t* name = key.name;
    std::visit(
        Overloaded{
            [&](const Text& v) { l.Set(name, (s.*v.m).str(), true); },
            [&](const UInt& v) { l.SetUInt(name, s.*v.m); },
            [&](const Int& v) { l.SetInt(name, s.*v.m); },
            [&](const Size& v) { l.SetUInt64(name, s.*v.m); },
            [&](const Byte& v) { l.SetUInt(name, s.*v.m); },
            [&](const Word& v) { l.SetUInt(name, s.*v.m); },
            [&](const Flag& v) { l.SetInt(name, s.*v.m ? 1 : 0); },
            [&](const Nested& v) { l.Set(name, EncodeNestedList(s.*v.m), true); },
            [&](const Programs& v) { l.Set(name, EncodeNestedList(s.*v.m), true); },
            [&](const Version&) { l.SetInt(name, s.m_bVersionMajor * 256 + s.m_bVersionMinor); },
            [&](const DeviceTime&) {
                FILETIME now;
                GetSystemTimeAsFileTime(&now);
                l.SetInt64(name, LONGLONG(ce::FileTimeValue(now)));
            },
            [&](const Certs&) {
                for (int n = 1;; ++n) {
                    std::string k = "CERT" + std::to_string(n);
                    std::u16string certKey(k.begin(), k.end()), value;
                    if (!s.m_certs.Get(certKey, value)) break;
                    l.Set(certKey, value, true);
                }
            },
        },
        key.value);
}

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
    for (const Key& key : All())
        if (Sends(key, *this, old)) Write(list, key, *this);
}
