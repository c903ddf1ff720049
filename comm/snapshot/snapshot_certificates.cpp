#include "comm/snapshot/device_snapshot.h"

#include "comm/certs/win_cert_store.h"

#include "ce/ce.h"

namespace {

using EnumFn = PCCERT_CONTEXT (*)(HCERTSTORE, PCCERT_CONTEXT);
using NameFn = DWORD (*)(PCCERT_CONTEXT, DWORD, DWORD, void*, LPWSTR, DWORD);

CString NameOf(NameFn name, PCCERT_CONTEXT cert, DWORD flags) {
    WCHAR text[MAX_PATH] = {};
    name(cert, CERT_NAME_SIMPLE_DISPLAY_TYPE, flags, nullptr, text, MAX_PATH);
    return CString(text);
}

CString TimeText(const FILETIME& time) {
    SYSTEMTIME t{};
    FileTimeToSystemTime(&time, &t);
    CString text;
    text.Format(u"%d-%02d-%02d %02d:%02d:%02d", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
                t.wSecond);
    return text;
}

// Stored least significant byte first; written most significant first.
CString SerialText(const CRYPT_INTEGER_BLOB& serial) {
    CString text;
    for (DWORD i = serial.cbData; i > 0; --i) {
        CString byte;
        byte.Format(u"%02x", serial.pbData[i - 1]);
        text += byte;
    }
    return text;
}

} // namespace

void CDeviceSnapshot::CollectCertificates() {
    m_certs.Clear();
    CWinCertStore store;
    if (store.Open(CERT_STORE_PROV_SYSTEM, CERT_SYSTEM_STORE_CURRENT_USER, u"MY") != S_OK) return;
    auto enumerate = CCrypt32Lib::Fn<EnumFn>(u"CertEnumCertificatesInStore");
    auto name = CCrypt32Lib::Fn<NameFn>(u"CertGetNameStringW");
    if (!enumerate || !name) return;
    int n = 0;
    for (PCCERT_CONTEXT cert = enumerate(store.Handle(), nullptr); cert;
         cert = enumerate(store.Handle(), cert)) {
        const CERT_INFO& info = *cert->pCertInfo;
        CString value;
        value.Format(u"%s@@%s@@%s@@%s@@%s",
                     static_cast<LPCWSTR>(NameOf(name, cert, CERT_NAME_ISSUER_FLAG)),
                     static_cast<LPCWSTR>(SerialText(info.SerialNumber)),
                     static_cast<LPCWSTR>(NameOf(name, cert, 0)),
                     static_cast<LPCWSTR>(TimeText(info.NotBefore)),
                     static_cast<LPCWSTR>(TimeText(info.NotAfter)));
        CString item;
        item.Format(u"CERT%d", ++n);
        m_certs.Set(std::u16string(static_cast<LPCWSTR>(item)),
                    std::u16string(static_cast<LPCWSTR>(value)), true);
    }
}
