#include "comm/snapshot/device_snapshot.h"

#include "platform/device/custom_data.h"
#include "platform/net/ip_helper.h"
#include "platform/net/ndis_adapter.h"

namespace {

CString HostName() {
    char name[MAX_PATH] = {};
    if (gethostname(name, MAX_PATH - 1) != 0 || !name[0]) return CString();
    WCHAR wide[MAX_PATH] = {};
    MultiByteToWideChar(CP_ACP, 0, name, -1, wide, MAX_PATH - 1);
    return CString(wide);
}

// The wireless adapter's address, else the primary adapter's, else the
// first address of the host name.
CString DeviceIp() {
    IP_ADAPTER_INFO record{};
    if (GetWirelessAdapterInfo(&record) || FindPrimaryAdapter(&record) >= 0) {
        record.IpAddressList.IpAddress.String[15] = 0;
        WCHAR text[16] = {};
        MultiByteToWideChar(CP_ACP, 0, record.IpAddressList.IpAddress.String, -1, text, 16);
        if (text[0]) return CString(text);
    }
    WCHAR text[MAX_PATH] = {};
    GetLocalIpString(text, 0);
    return CString(text);
}

bool Has(const CString& name, LPCWSTR macro) {
    CString upper = name;
    upper.MakeUpper();
    return upper.Find(macro) >= 0;
}

} // namespace

bool ReplaceNoCase(CString& text, const CString& token, const CString& value) {
    if (token.IsEmpty()) return false;
    CString wanted = token;
    wanted.MakeUpper();
    bool replaced = false;
    int from = 0;
    for (;;) {
        CString upper = text;
        upper.MakeUpper();
        int at = upper.Find(wanted, from);
        if (at < 0) break;
        text = text.Left(at) + value + text.Mid(at + token.GetLength());
        from = at + value.GetLength();
        replaced = true;
    }
    return replaced;
}

CString FindDynamicNameMacro(const CString& name) {
    CString lower = name;
    lower.MakeLower();
    for (LPCWSTR prefix : {u"%exe://", u"%stdout://", u"%reg://", u"%ini://", u"%txt://"}) {
        int at = lower.Find(prefix);
        if (at < 0) continue;
        int end = lower.Find(u'%', at + 1);
        if (end < 0) return CString();
        return name.Mid(at, end - at + 1);
    }
    return CString();
}

bool CDeviceSnapshot::ExpandNameMacros() {
    CString before = m_strName;
    CString token = FindDynamicNameMacro(m_strName);
    if (!token.IsEmpty())
        ReplaceNoCase(m_strName, token, EvaluateCustomData(token.Mid(1, token.GetLength() - 2)));
    if (Has(m_strName, u"%MAC%"))
        ReplaceNoCase(m_strName, u"%MAC%", m_strMAC.IsEmpty() ? CString(u"*NOMAC*") : m_strMAC);
    if (Has(m_strName, u"%HOSTNAME%")) {
        CString host = HostName();
        ReplaceNoCase(m_strName, u"%HOSTNAME%", host.IsEmpty() ? CString(u"*NOHOST*") : host);
    }
    if (Has(m_strName, u"%IP%")) {
        CString ip = DeviceIp();
        ReplaceNoCase(m_strName, u"%IP%", ip.IsEmpty() ? CString(u"*NOIP*") : ip);
    }
    auto orElse = [](const CString& value, LPCWSTR fallback) {
        return value.IsEmpty() ? CString(fallback) : value;
    };
    ReplaceNoCase(m_strName, u"%PHONENUMBER%", orElse(m_strPhoneNumber, u"UnknownPhoneNumber"));
    ReplaceNoCase(m_strName, u"%IMEI%", orElse(m_strSerialNumber, u"UnknownIMEI"));
    ReplaceNoCase(m_strName, u"%ESN%", orElse(m_strSerialNumber, u"UnknownESN"));
    ReplaceNoCase(m_strName, u"%IMSI%", orElse(m_strIMSINumber, u"UnknownIMSI"));
    if (m_strName.GetLength() > 250) {
        m_strName = m_strName.Left(250);
        return true;
    }
    return m_strName != before;
}
