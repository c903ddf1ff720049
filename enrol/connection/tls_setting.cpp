// The TLS switch and the root certificate of the configuration, applied to
// the connection before every connect.
#include "enrol/install/sync_controller.h"

#include "platform/config/bexa_config.h"
#include "platform/app_key.h"
#include "platform/log.h"
#include "platform/file_io.h"
#include "enrol/connection/binary_data.h"

#include <cstring>
#include <vector>

namespace {

constexpr WCHAR kRootCAFile[] = u"\\Windows\\FWRootCA.cer";

// A hexadecimal digit of either case; -1 for anything else.
int HexValue(WCHAR c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    return -1;
}

} // namespace

bool DecodeRootCertText(const WCHAR* text, size_t length, std::vector<BYTE>& der) {
    der.clear();
    der.reserve(length / 2 + 1);
    for (size_t i = 0; i < length; i += 2) {
        int high = HexValue(text[i]);
        if (high < 0) return false;
        if (i + 1 == length) {
            // An odd last digit is a byte's high half.
            der.push_back(BYTE(high << 4));
            break;
        }
        int low = HexValue(text[i + 1]);
        if (low < 0) return false;
        der.push_back(BYTE(high << 4 | low));
    }
    return true;
}

int CSyncConnectionController::InstallRootCA() {
    if (CBexaConfig::GetProfileInt(u"Comm", u"TLS", 0) == 0) return 1;
    // The whole value: a root certificate's text is mostly over 2048
    // characters.
    CString text;
    {
        CBexaConfig config;
        if (config.OpenKey(u"Comm", KEY_READ) == ERROR_SUCCESS)
            config.QueryStringValue(u"RootCA_Cert", text);
    }
    if (text.IsEmpty()) {
        LogError(u"SCC: Root cert data not found");
        return 0;
    }
    std::vector<BYTE> der;
    if (!DecodeRootCertText(text, size_t(text.GetLength()), der)) {
        LogError(u"SCC: Root cert data is not hexadecimal text; root cert kept");
        return 1;
    }
    if (WFIO::Buf2File(kRootCAFile, der.data(), DWORD(der.size()), FALSE)) {
        RegWriteAppString(u"RootCA", kRootCAFile);
        // The channel reads its root once; a new one must be read again.
        MB& loaded = m_conn.m_transport.m_rootCert;
        if (loaded.Length() != int(der.size()) ||
            std::memcmp(loaded.Data(), der.data(), der.size()) != 0)
            loaded.Empty();
    }
    return 1;
}

BOOL CSyncConnectionController::ApplyTLSSetting() {
    InstallRootCA();
    int tls = CBexaConfig::GetProfileInt(u"Comm", u"TLS", 0);
    WCHAR value[16] = {};
    _snwprintf(value, 15, u"%d", tls);
    RegWriteAppString(u"TLS", value);
    InstallRootCA();
    SC& channel = m_conn.m_transport;
    channel.AcquireClientCredentials(false, &channel.m_credentials, &channel.m_dwCertTag);
    return tls != 0;
}
