// "crypt32.dll" is a built-in library: the product looks each function up by
// name when it calls it.
#include "ce/crypto/crypt32.h"

#include "ce/modules/modules.h"

namespace ce {

bool RegisterCrypt32Exports() {
    static const bool done = [] {
        ce::RegisterBuiltinExport(u"crypt32.dll", u"CertOpenStore",
                                  reinterpret_cast<FARPROC>(&CertOpenStore));
        ce::RegisterBuiltinExport(u"crypt32.dll", u"CertCloseStore",
                                  reinterpret_cast<FARPROC>(&CertCloseStore));
        ce::RegisterBuiltinExport(u"crypt32.dll", u"CertAddEncodedCertificateToStore",
                                  reinterpret_cast<FARPROC>(&CertAddEncodedCertificateToStore));
        ce::RegisterBuiltinExport(u"crypt32.dll", u"CertAddCertificateContextToStore",
                                  reinterpret_cast<FARPROC>(&CertAddCertificateContextToStore));
        ce::RegisterBuiltinExport(u"crypt32.dll", u"CertDeleteCertificateFromStore",
                                  reinterpret_cast<FARPROC>(&CertDeleteCertificateFromStore));
        ce::RegisterBuiltinExport(u"crypt32.dll", u"CertEnumCertificatesInStore",
                                  reinterpret_cast<FARPROC>(&CertEnumCertificatesInStore));
        ce::RegisterBuiltinExport(u"crypt32.dll", u"CertFindCertificateInStore",
                                  reinterpret_cast<FARPROC>(&CertFindCertificateInStore));
        ce::RegisterBuiltinExport(u"crypt32.dll", u"CertDuplicateCertificateContext",
                                  reinterpret_cast<FARPROC>(&CertDuplicateCertificateContext));
        ce::RegisterBuiltinExport(u"crypt32.dll", u"CertFreeCertificateContext",
                                  reinterpret_cast<FARPROC>(&CertFreeCertificateContext));
        ce::RegisterBuiltinExport(u"crypt32.dll", u"CertCreateCertificateContext",
                                  reinterpret_cast<FARPROC>(&CertCreateCertificateContext));
        ce::RegisterBuiltinExport(u"crypt32.dll", u"CertGetCertificateContextProperty",
                                  reinterpret_cast<FARPROC>(&CertGetCertificateContextProperty));
        ce::RegisterBuiltinExport(u"crypt32.dll", u"CertSetCertificateContextProperty",
                                  reinterpret_cast<FARPROC>(&CertSetCertificateContextProperty));
        ce::RegisterBuiltinExport(u"crypt32.dll", u"CertGetNameStringW",
                                  reinterpret_cast<FARPROC>(&CertGetNameStringW));
        ce::RegisterBuiltinExport(u"crypt32.dll", u"CertVerifySubjectCertificateContext",
                                  reinterpret_cast<FARPROC>(&CertVerifySubjectCertificateContext));
        ce::RegisterBuiltinExport(u"crypt32.dll", u"CertGetCertificateChain",
                                  reinterpret_cast<FARPROC>(&CertGetCertificateChain));
        ce::RegisterBuiltinExport(u"crypt32.dll", u"CertFindChainInStore",
                                  reinterpret_cast<FARPROC>(&CertFindChainInStore));
        ce::RegisterBuiltinExport(u"crypt32.dll", u"CertFreeCertificateChain",
                                  reinterpret_cast<FARPROC>(&CertFreeCertificateChain));
        ce::RegisterBuiltinExport(u"crypt32.dll", u"PFXImportCertStore",
                                  reinterpret_cast<FARPROC>(&PFXImportCertStore));
        return true;
    }();
    return done;
}

} // namespace ce
