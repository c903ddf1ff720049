// The TLS switch and the root certificate of the configuration, applied to
// the connection before every connect.
#include "enrol/sync_controller.h"

#include "platform/config/bexa_config.h"
#include "platform/app_key.h"
#include "platform/log.h"
#include "platform/file_io.h"

#include <vector>

namespace {

constexpr WCHAR kRootCAFile[] = u"\\Windows\\FWRootCA.cer";
constexpr int kRootCertChars = 2048;

int HexValue(WCHAR c) {
    return c < 58 ? c - 48 : c - 55;
}

} // namespace

int CSyncConnectionController::InstallRootCA() {
    if (CBexaConfig::GetProfileInt(u"Comm", u"TLS", 0) == 0) return 1;
    std::vector<WCHAR> text(kRootCertChars + 1, 0);
    CBexaConfig::GetProfileString(u"Comm", u"RootCA_Cert", text.data(), kRootCertChars);
    if (text[0] == 0) {
        LogError(u"SCC: Root cert data not found");
        return 0;
    }
    std::vector<BYTE> der;
    for (size_t i = 0; text[i] != 0; i += 2) {
        BYTE b = BYTE(HexValue(text[i]) << 4);
        if (text[i + 1] == 0) {
            der.push_back(b);
            break;
        }
        der.push_back(BYTE(b | (HexValue(text[i + 1]) & 0x0F)));
    }
    if (WFIO::Buf2File(kRootCAFile, der.data(), DWORD(der.size()), FALSE))
        RegWriteAppString(u"RootCA", kRootCAFile);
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
