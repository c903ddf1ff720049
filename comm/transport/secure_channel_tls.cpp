// SC's TLS decisions: whether TLS is on, the client credentials, and the
// check of the server's certificate.
#include "comm/certs/cert_names.h"
#include "comm/certs/crypt_keys.h"
#include "comm/transport/secure_channel.h"

#include "ce/ce.h"
#include "platform/app_key.h"
#include "platform/log.h"
#include "platform/scoped_handle.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr WCHAR kAgentSubject[] = u"Remote Tidewarden Agent";
constexpr WCHAR kOlderAgentSubject[] = u"Fleetwarden Agent";
constexpr int kTargetChars = 251;

using VerifyFn = BOOL (*)(PCCERT_CONTEXT, PCCERT_CONTEXT, DWORD*);
using FreeChainFn = void (*)(PCCERT_CHAIN_CONTEXT);

CString AppText(LPCWSTR name, DWORD chars) {
    std::vector<WCHAR> buffer(chars + 1, 0);
    DWORD size = chars;
    if (!RegGetAppValue(name, buffer.data(), &size)) return CString();
    buffer[chars] = 0;
    return CString(buffer.data());
}

bool ReadFileBytes(LPCWSTR path, MB& out) {
    ScopedHandle f(
        CreateFile(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!f) return false;
    DWORD size = GetFileSize(f.Get(), nullptr);
    bool ok = size != INVALID_FILE_SIZE && out.MakeRoom(static_cast<int>(size));
    DWORD got = 0;
    if (ok && size) ok = ReadFile(f.Get(), out.Data() + out.Length(), size, &got, nullptr) != FALSE;
    if (ok) out.SetLength(out.Length() + static_cast<int>(got));
    return ok;
}

} // namespace

bool SC::SetupTls(LPCWSTR address) {
    CString tls = AppText(u"TLS", 200);
    bool on = !tls.IsEmpty() && _wtoi(tls) != 0;
    if (on && (SspiHandleValid(m_credentials) ||
               AcquireClientCredentials(false, &m_credentials, &m_dwCertTag))) {
        m_dwFlags = kFlagTls;
        m_dwChainStatus = kNoChainStatus;
        m_nState = kUndecided;
        m_pCredentials = &m_credentials;
        if (address) {
            std::u16string target = ce::Format(u"%08X.", m_dwCertTag) + std::u16string(address);
            if (target.size() > kTargetChars) target.resize(kTargetChars);
            delete[] m_pszTargetName;
            m_pszTargetName = new WCHAR[target.size() + 1];
            std::memcpy(m_pszTargetName, target.c_str(), (target.size() + 1) * sizeof(WCHAR));
        }
        return true;
    }
    m_nState = kPlain;
    m_dwChainStatus = kNoChainStatus;
    m_dwFlags = 0;
    m_pCredentials = nullptr;
    SspiFreeCredentials(&m_credentials);
    return !on;
}

bool SC::AcquireClientCredentials(bool serverSide, CredHandle* credentials, DWORD* tag) {
    SspiFreeCredentials(credentials);
    *tag = 0;
    m_hrCredentials = S_OK;
    bool ownPair = m_clientCert.Length() > 0 && m_privateKey.Length() > 0;
    if (m_rootCert.Length() > 0 || ownPair) {
        HRESULT hr = m_store.Open(CERT_STORE_PROV_MEMORY, 0, nullptr);
        if (hr != S_OK) {
            LogError(u"SC: Failed to create memory certificate store [0x%08X]", hr);
            m_hrCredentials = hr;
            return false;
        }
        if (m_rootCert.Length() > 0) {
            hr = m_store.AddEncoded(m_rootCert.Data(), static_cast<DWORD>(m_rootCert.Length()),
                                    CERT_STORE_ADD_ALWAYS, X509_ASN_ENCODING, nullptr);
            if (hr != S_OK) {
                LogError(u"SC: Failed to add root cert to memory store [0x%08X]", hr);
                m_hrCredentials = hr;
                return false;
            }
        }
    }

    CWinCert cert;
    if (ownPair) {
        PCCERT_CONTEXT added = nullptr;
        HRESULT hr =
            m_store.AddEncoded(m_clientCert.Data(), static_cast<DWORD>(m_clientCert.Length()),
                               CERT_STORE_ADD_ALWAYS, X509_ASN_ENCODING, &added);
        if (hr != S_OK) {
            LogError(u"SC: Failed to add cert to memory store [0x%08X]", hr);
            m_hrCredentials = hr;
            return false;
        }
        cert.Attach(added);
        if (!SetPrivateKey(added, m_privateKey.Data(), static_cast<DWORD>(m_privateKey.Length()))) {
            LogError(u"SC: Failed to set private key");
            m_hrCredentials = E_FAIL;
            return false;
        }
        m_hCustomStore = m_store.Handle();
    } else {
        CWinCertStore my;
        HRESULT hr = my.Open(CERT_STORE_PROV_SYSTEM_W, CERT_SYSTEM_STORE_CURRENT_USER, u"MY");
        if (hr != S_OK) {
            LogError(u"SC: Error %08X opening personal cert store", hr);
        } else {
            cert.Attach(my.FindBySubject(kAgentSubject));
            if (!cert.Get()) {
                LogError(u"SC: Cannot find agent certificate");
                cert.Attach(my.FindBySubject(kOlderAgentSubject));
                if (!cert.Get()) {
                    LogError(u"SC: Cannot find agent certificate trying different certificate");
                    LogError(u"SC: Cannot find agent certificate");
                }
            }
        }
    }
    if (cert.Get() && !VerifyServerCert(cert.Get())) {
        LogError(u"SC: Invalid client certificate: 0x%08x", 8);
        cert.Free();
    }
    if (cert.Get()) {
        const CRYPT_INTEGER_BLOB& serial = cert.Get()->pCertInfo->SerialNumber;
        std::memcpy(tag, serial.pbData, std::min<DWORD>(serial.cbData, sizeof *tag));
    }

    ULONG direction = serverSide ? SECPKG_CRED_INBOUND : SECPKG_CRED_OUTBOUND;
    DWORD flags = serverSide ? SCH_CRED_NO_SYSTEM_MAPPER
                             : SCH_CRED_NO_SERVERNAME_CHECK | SCH_CRED_MANUAL_CRED_VALIDATION |
                                   SCH_CRED_NO_DEFAULT_CREDS;
    SECURITY_STATUS s =
        SspiAcquireSchannelCredentials(credentials, direction, cert.Get(), flags, m_store.Handle());
    if (s != SEC_E_OK && cert.Get()) {
        LogError(u"SC: Invalid certificate (%08X)", s);
        *tag = 0;
        s = SspiAcquireSchannelCredentials(credentials, direction, nullptr, flags, nullptr);
    }
    if (s != SEC_E_OK) {
        LogError(u"SC: Error %08X acquiring credentials", s);
        m_hrCredentials = s;
        return false;
    }
    return true;
}

// The root named by "RootCA", read once into the root buffer.
SC::RootSetting SC::ReadRoot() {
    if (m_rootCert.Length() > 0) return kRootLoaded;
    CString path = AppText(u"RootCA", 260);
    if (path.IsEmpty()) return kNoRoot;
    if (!ReadFileBytes(path, m_rootCert)) {
        LogError(u"SC: Error %d opening cert file %s", static_cast<int>(GetLastError()),
                 path.GetString());
        m_rootCert.Empty();
        return kRootUnreadable;
    }
    return m_rootCert.Length() > 0 ? kRootLoaded : kRootUnreadable;
}

bool SC::VerifyServerCert(PCCERT_CONTEXT certificate) {
    if (ReadRoot() != kRootLoaded) return false;
    CWinCertStore temp;
    PCCERT_CONTEXT root = nullptr;
    HRESULT hr = temp.Open(CERT_STORE_PROV_MEMORY, 0, nullptr);
    if (hr == S_OK)
        hr = temp.AddEncoded(m_rootCert.Data(), static_cast<DWORD>(m_rootCert.Length()),
                             CERT_STORE_ADD_REPLACE_EXISTING, X509_ASN_ENCODING, &root);
    if (hr != S_OK) {
        LogError(u"SC: Error %08X processing root cert", hr);
        return false;
    }
    CWinCert rootCert(root);
    auto verify = CCrypt32Lib::Fn<VerifyFn>(u"CertVerifySubjectCertificateContext");
    DWORD flags = CERT_STORE_SIGNATURE_FLAG | CERT_STORE_TIME_VALIDITY_FLAG;
    BOOL ok = verify ? verify(certificate, root, &flags) : FALSE;
    if (ok && flags == 0) return true;
    LogError(u"SC: Error %08X verifying cert: %08X", ok ? S_OK : HResultFromLastError(), flags);
    return false;
}

// A longer chain to the configured root: its last element is that root and
// nothing but the root's absence from the system store is wrong with it.
bool SC::ChainEndsAtRoot(PCCERT_CONTEXT certificate) {
    CWinCertStore extra;
    if (extra.Open(CERT_STORE_PROV_MEMORY, 0, nullptr) != S_OK ||
        extra.AddEncoded(m_rootCert.Data(), static_cast<DWORD>(m_rootCert.Length()),
                         CERT_STORE_ADD_ALWAYS, X509_ASN_ENCODING, nullptr) != S_OK)
        return false;
    using DuplicateFn = PCCERT_CONTEXT (*)(PCCERT_CONTEXT);
    auto duplicate = CCrypt32Lib::Fn<DuplicateFn>(u"CertDuplicateCertificateContext");
    CWinCert leaf(duplicate ? duplicate(certificate) : nullptr);
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    // The server's own chain is searched as well: the certificate's store.
    if (leaf.GetChain(&chain, extra.Handle()) != S_OK) return false;
    bool ok = false;
    const CERT_SIMPLE_CHAIN* simple = chain->cChain ? chain->rgpChain[0] : nullptr;
    if (simple && simple->cElement > 1) {
        PCCERT_CONTEXT end = simple->rgpElement[simple->cElement - 1]->pCertContext;
        ok = (chain->TrustStatus.dwErrorStatus & ~DWORD(CERT_TRUST_IS_UNTRUSTED_ROOT)) == 0 &&
             end->cbCertEncoded == static_cast<DWORD>(m_rootCert.Length()) &&
             std::memcmp(end->pbCertEncoded, m_rootCert.Data(), end->cbCertEncoded) == 0;
    }
    if (auto free = CCrypt32Lib::Fn<FreeChainFn>(u"CertFreeCertificateChain")) free(chain);
    return ok;
}

bool SC::HostMatches(PCCERT_CONTEXT certificate) {
    std::string host = m_pszHost ? ce::Utf16ToUtf8(ce::View(m_pszHost)) : std::string();
    host = host.substr(0, host.find(':'));
    CertNames names;
    return ParseCertNames(certificate->pbCertEncoded, certificate->cbCertEncoded, names) &&
           HostMatchesCertNames(names, host);
}

// The server check. With "RootCA" naming a root, the chain must end at that
// root (an unreadable one refuses every server); without, at a root of the
// system store, and the certificate must name the host connected to. The
// validity period holds in both cases.
HRESULT SC::OnHandshakeDone(PCCERT_CONTEXT certificate) {
    HRESULT r = CSslSocket::VerifyRemoteCert(certificate);
    RootSetting root = ReadRoot();
    if (root == kRootUnreadable) {
        // A pin that cannot be read pins nothing: no server is accepted.
        m_dwChainStatus = CERT_TRUST_IS_UNTRUSTED_ROOT;
        return r;
    }
    if (root == kRootLoaded) {
        if (VerifyServerCert(certificate) || ChainEndsAtRoot(certificate)) {
            m_dwChainStatus = 0;
            return S_OK;
        }
        // A chain to any other root is no chain to ours.
        if (m_dwChainStatus == 0) m_dwChainStatus = CERT_TRUST_IS_UNTRUSTED_ROOT;
        return r;
    }
    if (m_dwChainStatus == 0 && !HostMatches(certificate)) {
        LogError(u"SC: Server certificate does not match host %s", m_pszHost ? m_pszHost : u"");
        m_dwChainStatus = CERT_TRUST_IS_NOT_VALID_FOR_USAGE;
        return SEC_E_WRONG_PRINCIPAL;
    }
    return r;
}
