// The certificate handlers (144 install, 148 delete) and the COM library
// registration (147).
#include "comm/certs/win_cert_store.h"
#include "platform/file_io.h"
#include "platform/log.h"
#include "script/dm/dm_call.h"
#include "script/dm/dm_handlers.h"
#include "script/dm/pd.h"
#include "script/dm_client/dm_payload.h"

#include <cstdlib>
#include <string>

namespace {

constexpr DWORD kDefaultStoreLocation = CERT_SYSTEM_STORE_CURRENT_USER;

// Results of DllRegisterServer and DllUnregisterServer.
constexpr HRESULT kTypeLibError = HRESULT(0x80040200);
constexpr HRESULT kClassError = HRESULT(0x80040201);

std::u16string Lower(std::u16string s) {
    for (auto& ch : s)
        ch = towlower(ch);
    return s;
}

std::u16string SerialOf(PCCERT_CONTEXT context) {
    std::u16string out;
    const CRYPT_INTEGER_BLOB& serial = context->pCertInfo->SerialNumber;
    for (DWORD i = serial.cbData; i-- > 0;) {
        CString hex;
        hex.Format(u"%02x", serial.pbData[i]);
        out += hex.str();
    }
    return out;
}

std::u16string NameOf(PCCERT_CONTEXT context, bool subject) {
    CWinCert cert(context);
    WCHAR name[260] = {};
    cert.GetNameString(name, 260, subject, CERT_NAME_SIMPLE_DISPLAY_TYPE);
    cert.Detach();
    return name;
}

// The first certificate of the store with this subject and serial ("any"
// matches every serial), duplicated for the caller; null when none.
PCCERT_CONTEXT FindMatch(CWinCertStore& store, const std::u16string& subject,
                         const std::u16string& serial, bool* selfSigned) {
    using EnumFn = PCCERT_CONTEXT (*)(HCERTSTORE, PCCERT_CONTEXT);
    using DuplicateFn = PCCERT_CONTEXT (*)(PCCERT_CONTEXT);
    using FreeFn = BOOL (*)(PCCERT_CONTEXT);
    auto enumerate = CCrypt32Lib::Fn<EnumFn>(u"CertEnumCertificatesInStore");
    auto duplicate = CCrypt32Lib::Fn<DuplicateFn>(u"CertDuplicateCertificateContext");
    auto release = CCrypt32Lib::Fn<FreeFn>(u"CertFreeCertificateContext");
    if (!enumerate || !duplicate || !release) return nullptr;
    for (PCCERT_CONTEXT c = enumerate(store.Handle(), nullptr); c;
         c = enumerate(store.Handle(), c)) {
        std::u16string name = NameOf(c, true);
        if (name != subject || (serial != u"any" && SerialOf(c) != serial)) continue;
        if (selfSigned) *selfSigned = name == NameOf(c, false);
        PCCERT_CONTEXT found = duplicate(c);
        release(c);
        return found;
    }
    return nullptr;
}

} // namespace

BOOL DMCertInstall(CCommMsgBase& request) {
    return DMHandle(request, [](DMCall& c) {
        DMArgs args(c.payload);
        std::u16string file = args.String(), store = args.String();
        DWORD location = args.U32();
        std::u16string password = args.String();
        c.payload.Empty();
        if (file.empty() || store.empty() || location == 0) {
            c.status = ERROR_INVALID_PARAMETER;
            return;
        }
        size_t pfx = file.find(u".pfx"), p12 = file.find(u".p12");
        bool isPfx =
            (pfx != std::u16string::npos && pfx > 0) || (p12 != std::u16string::npos && p12 > 0);
        if (isPfx) {
            BYTE* data = nullptr;
            DWORD size = 0;
            if (!WFIO::File2Buf(file.c_str(), &data, &size)) {
                c.status = ERROR_FILE_NOT_FOUND;
                return;
            }
            c.status = DWORD(CWinCertStore::ImportPfxToStore(store.c_str(), location, data, size,
                                                             password.c_str(), 0));
            std::free(data);
            return;
        }
        SetLastError(ERROR_SUCCESS);
        bool ok;
        if (store == u"MY+Root")
            ok = CWinCertStore::ReadCertFromFile(file.c_str(), u"Root", location) &&
                 CWinCertStore::ReadCertFromFile(file.c_str(), u"MY", location);
        else
            ok = CWinCertStore::ReadCertFromFile(file.c_str(), store.c_str(), location);
        // A failure that set no error still fails.
        if (!ok) c.status = DMLastError();
    });
}

BOOL DMCertDelete(CCommMsgBase& request) {
    return DMHandle(request, [](DMCall& c) {
        DMArgs args(c.payload);
        std::u16string subject = args.String(), serial = args.String(), store = args.String();
        DWORD location = args.U32();
        c.payload.Empty();
        if (subject.empty() || serial.empty()) {
            c.status = ERROR_INVALID_PARAMETER;
            return;
        }
        serial = Lower(serial);
        if (store.empty()) store = u"MY";
        if (location == 0) location = kDefaultStoreLocation;
        CWinCertStore certs;
        HRESULT hr = certs.Open(CERT_STORE_PROV_SYSTEM_W, location, store.c_str());
        if (hr != S_OK) {
            c.status = DWORD(hr);
            return;
        }
        bool selfSigned = false;
        PCCERT_CONTEXT match = FindMatch(certs, subject, serial, &selfSigned);
        if (!match) {
            LogError(u"CerDelete: certificate(Issuer='%s', Serial Number='%s') was not found.",
                     subject.c_str(), serial.c_str());
            return;
        }
        selfSigned = selfSigned && store == u"MY";
        hr = certs.DeleteCert(match);
        if (hr != S_OK)
            LogError(
                u"CerDelete: Error %08X deleting certificate(Issuer='%s', Serial Number='%s').", hr,
                subject.c_str(), serial.c_str());
        else
            LogEvent(u"CerDelete: certificate(Issuer='%s', Serial Number='%s') deleted.",
                     subject.c_str(), serial.c_str());
        c.status = DWORD(hr);
        if (!selfSigned) return;
        CWinCertStore root;
        hr = root.Open(CERT_STORE_PROV_SYSTEM_W, location, u"Root");
        if (hr != S_OK) {
            LogError(u"CerDelete: failed to open root store.");
            c.status = DWORD(hr);
            return;
        }
        PCCERT_CONTEXT copy = FindMatch(root, subject, serial, nullptr);
        if (!copy) return;
        hr = root.DeleteCert(copy);
        if (hr != S_OK)
            LogError(u"CerDelete: Error %08X deleting root certificate(Issuer='%s', Serial "
                     u"Number='%s').",
                     hr, subject.c_str(), serial.c_str());
        else
            LogEvent(u"CerDelete: certificate(Issuer='%s', Serial Number='%s') deleted from root "
                     u"store.",
                     subject.c_str(), serial.c_str());
        c.status = DWORD(hr);
    });
}

BOOL DMRegisterDll(CCommMsgBase& request) {
    return DMHandle(request, [](DMCall& c) {
        DMArgs args(c.payload);
        BYTE doRegister = args.Byte();
        std::u16string library = args.String();
        c.payload.Empty();
        HMODULE module = LoadLibrary(library.c_str());
        if (!module) {
            c.status = DMLastError();
            LogError(u"RegisterDll: Error %d loading '%s'", c.status, library.c_str());
            return;
        }
        const char16_t* entry = doRegister ? u"DllRegisterServer" : u"DllUnregisterServer";
        using EntryFn = HRESULT (*)();
        auto fn = reinterpret_cast<EntryFn>(GetProcAddress(module, entry));
        if (!fn) {
            c.status = ERROR_NOT_SUPPORTED;
            LogError(u"RegisterDll: Entry point %s not found in '%s'.", entry, library.c_str());
            FreeLibrary(module);
            return;
        }
        HRESULT hr = fn();
        if (hr < 0) {
            const char16_t* what =
                doRegister ? u"complete the registration" : u"remove the entries";
            c.status = DWORD(hr);
            if (hr == kTypeLibError)
                LogError(u"RegisterDll: The server was unable to %s of all the type libraries "
                         u"used by its classes.",
                         what);
            else if (hr == kClassError)
                LogError(u"RegisterDll: The server was unable to %s of all the object classes.",
                         what);
            else if (hr == E_OUTOFMEMORY) {
                c.status = ERROR_OUTOFMEMORY;
                LogError(u"RegisterDll: Out of memory.");
            } else
                LogError(u"RegisterDll: Error [0x%08X].", hr);
        }
        FreeLibrary(module);
    });
}
