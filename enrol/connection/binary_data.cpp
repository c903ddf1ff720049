// Message 33: the server's root certificate, the agent's certificate with its
// private key, or a PFX for the personal store.
#include "enrol/install/sync_controller.h"

#include "enrol/connection/binary_data.h"

#include "platform/config/bexa_config.h"
#include "platform/log.h"

namespace {

constexpr WCHAR kAgentSubject[] = u"Remote Tidewarden Agent";
constexpr WCHAR kPersonalStore[] = u"MY";
constexpr DWORD kStoreFlags = CERT_SYSTEM_STORE_CURRENT_USER;

} // namespace

bool SplitAgentCertificateBlocks(const MB& data, MB& certificate, MB& key) {
    certificate.Empty();
    key.Empty();
    const BYTE* p = data.Data();
    DWORD left = DWORD(data.Length());
    for (MB* block : {&certificate, &key}) {
        if (left < 4) return false;
        DWORD n = DWORD(p[0]) << 24 | DWORD(p[1]) << 16 | DWORD(p[2]) << 8 | p[3];
        p += 4;
        left -= 4;
        if (n > left) return false;
        if (n && !block->Append(p, int(n))) return false;
        p += n;
        left -= n;
    }
    return certificate.Length() > 0 && key.Length() > 0;
}

int CSyncConnectionController::OnBinaryData(BinaryDataMsg& msg) {
    SC& channel = m_conn.m_transport;
    BYTE error = 0;
    bool carriesKey = msg.m_nKind == 3 || msg.m_nKind == 4;
    if (carriesKey && channel.m_nState != CSslSocket::kSecure) {
        // A private key in clear text would be anybody's on the path.
        LogError(u"SCC: BinaryDataMsg kind %d with a private key refused on a clear connection",
                 int(msg.m_nKind));
        error = kBinaryDataRefusedInClear;
    } else if (msg.m_nKind == 1) {
        CString text;
        msg.m_data.SetReadPos(0);
        if (msg.m_data.PopString(text) && !text.IsEmpty()) {
            CBexaConfig::WriteProfileString(u"Comm", u"RootCA_Cert", text);
            CBexaConfig::Export(FALSE);
            InstallRootCA();
        }
    } else if (msg.m_nKind == 3) {
        MB certificate, key;
        if (!SplitAgentCertificateBlocks(msg.m_data, certificate, key)) {
            LogError(u"SCC: Invalid BinaryDataMsg");
            return 0;
        }
        DeleteAgentCertificate(kPersonalStore, kStoreFlags, kAgentSubject);
        if (AddAgentCertificate(kPersonalStore, kStoreFlags, certificate, key) == S_OK) {
            InstallRootCA();
            if (!channel.AcquireClientCredentials(false, &channel.m_credentials,
                                                  &channel.m_dwCertTag))
                return 1;
        }
    } else if (msg.m_nKind == 4) {
        HRESULT hr = CWinCertStore::ImportPfxToStore(kPersonalStore, kStoreFlags, msg.m_data.Data(),
                                                     DWORD(msg.m_data.Length()), u"", 0);
        if (hr == S_OK) {
            InstallRootCA();
            if (!channel.AcquireClientCredentials(false, &channel.m_credentials,
                                                  &channel.m_dwCertTag))
                return 1;
        }
    }
    if (msg.m_hdr.dwFlags & (DS_FLAG_REPLY | DS_FLAG_NO_REPLY)) return 0;
    msg.m_hdr.dwFlags =
        (msg.m_hdr.dwFlags & ~DWORD(DS_FLAG_REPLY | DS_FLAG_NO_REPLY)) | DS_FLAG_REPLY;
    msg.m_hdr.bError = error;
    return m_conn.SendMsg(msg) == 0 ? 0 : kPumpNoConnection;
}
