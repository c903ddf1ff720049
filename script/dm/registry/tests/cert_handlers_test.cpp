// The certificate handlers 144 and 148 over certificates made by the openssl
// tool, and 147 over COM libraries built by the test.
#include "ce/testing/fresh_device.h"
#include "comm/certs/win_cert_store.h"
#include "platform/testing/log_capture.h"
#include "script/dm/testing/certs.h"
#include "script/dm/testing/com_libraries.h"
#include "script/dm/testing/dm_request.h"
#include "script/dm/testing/script_host.h"

#include <gtest/gtest.h>

using ce::testing::FreshDevice;
using platform_testing::LogCapture;
using namespace dm_testing;

namespace {

BOOL AddFailingSilently(HCERTSTORE, DWORD, const BYTE*, DWORD, DWORD, PCCERT_CONTEXT*) {
    SetLastError(ERROR_SUCCESS);
    return FALSE;
}

class DMCerts : public ::testing::Test {
  protected:
    FreshDevice device_{"100"};
    TestCerts certs_;
    TestHost host_{&RunEntryPoints()};
    CPCLocalSession* s_ = host_.Session();
    LogCapture log_;

    void TearDown() override { Ask(s_, 26); }

    DWORD Install(const char16_t* file, const char16_t* store, DWORD location,
                  const char16_t* password = u"") {
        return Ask(s_, 144, Request().S(file).S(store).U(location).S(password)).status;
    }
    DWORD Delete(const std::string& subject, const std::string& serial, const char16_t* store = u"",
                 DWORD location = 0) {
        return Ask(s_, 148,
                   Request()
                       .S(ce::Utf8ToUtf16(subject))
                       .S(ce::Utf8ToUtf16(serial))
                       .S(store)
                       .U(location))
            .status;
    }
};

TEST_F(DMCerts, PfxAndCertificateFilesGoIntoTheirStores) {
    EXPECT_EQ(Install(u"\\certs\\leaf.pfx", u"MY", 0x20000, u"secret"), 0u);
    EXPECT_EQ(StoreSubjects(u"MY", 0x20000), std::vector<std::string>{"Leaf Cert"});
    EXPECT_TRUE(StoreSubjects(u"MY", 0x10000).empty()) << "locations are kept apart";
    EXPECT_NE(Install(u"\\certs\\leaf.pfx", u"MY", 0x10000, u"wrong"), 0u);
    // ".p12" after the first character is a PFX; a name beginning with p12
    // is a certificate file.
    EXPECT_EQ(Install(u"\\certs\\leaf.p12", u"CA", 0x10000, u"secret"), 0u);
    EXPECT_EQ(Install(u"\\certs\\p12root.pem", u"MY+Root", 0x10000), 0u);
    EXPECT_EQ(StoreSubjects(u"Root", 0x10000), std::vector<std::string>{"Self Cert"});
    EXPECT_EQ(StoreSubjects(u"MY", 0x10000), std::vector<std::string>{"Self Cert"});
    EXPECT_EQ(Install(u"\\certs\\self.der", u"CA", 0x10000), 0u);
    EXPECT_EQ(StoreSubjects(u"CA", 0x10000), (std::vector<std::string>{"Leaf Cert", "Self Cert"}));

    EXPECT_EQ(Install(u"\\certs\\missing.pfx", u"MY", 0x10000), DWORD(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(Install(u"", u"MY", 0x10000), DWORD(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(Install(u"\\certs\\self.pem", u"", 0x10000), DWORD(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(Install(u"\\certs\\self.pem", u"MY", 0), DWORD(ERROR_INVALID_PARAMETER));
}

TEST_F(DMCerts, ACertificateFileThatFailsNeverReadsAsSuccess) {
    PutHost("certs/junk.cer", "-----BEGIN CERTIFICATE-----\n-----END CERTIFICATE-----\n");
    PutHost("certs/junk2.cer", "not a certificate");
    for (const char16_t* file : {u"\\certs\\junk.cer", u"\\certs\\junk2.cer", u"\\certs\\none.cer"})
        EXPECT_NE(Install(file, u"MY", 0x10000), 0u) << ce::Utf16ToUtf8(file);
    EXPECT_TRUE(StoreSubjects(u"MY", 0x10000).empty());

    // A certificate layer that fails without an error of its own.
    ce::RegisterBuiltinExport(u"crypt32.dll", u"CertAddEncodedCertificateToStore",
                              reinterpret_cast<FARPROC>(&AddFailingSilently));
    DWORD status = Install(u"\\certs\\self.pem", u"MY", 0x10000);
    ce::RegisterBuiltinExport(u"crypt32.dll", u"CertAddEncodedCertificateToStore",
                              reinterpret_cast<FARPROC>(&CertAddEncodedCertificateToStore));
    EXPECT_EQ(status, DWORD(E_FAIL));
}

TEST_F(DMCerts, CertificatesAreDeletedBySubjectAndSerial) {
    ASSERT_EQ(Install(u"\\certs\\leaf.pem", u"CA", 0x10000), 0u);
    ASSERT_EQ(Install(u"\\certs\\self.pem", u"CA", 0x10000), 0u);
    EXPECT_EQ(Delete("Leaf Cert", "0000", u"CA", 0x10000), 0u) << "not found is no failure";
    EXPECT_TRUE(log_.Has(
        "ERROR: CerDelete: certificate(Issuer='Leaf Cert', Serial Number='0000') was not found."));
    EXPECT_EQ(Delete("leaf cert", certs_.leafSerial, u"CA", 0x10000), 0u);
    EXPECT_EQ(StoreSubjects(u"CA", 0x10000).size(), 2u) << "the subject is compared with case";

    std::string upper = certs_.leafSerial;
    for (auto& c : upper)
        c = char(std::toupper(c));
    EXPECT_EQ(Delete("Leaf Cert", upper, u"CA", 0x10000), 0u);
    EXPECT_TRUE(log_.Has("EVENT: CerDelete: certificate(Issuer='Leaf Cert', Serial Number='" +
                         certs_.leafSerial + "') deleted."));
    EXPECT_EQ(StoreSubjects(u"CA", 0x10000), std::vector<std::string>{"Self Cert"});
    EXPECT_EQ(Delete("Self Cert", "ANY", u"CA", 0x10000), 0u);
    EXPECT_TRUE(StoreSubjects(u"CA", 0x10000).empty());
    EXPECT_EQ(Delete("", "any"), DWORD(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(Delete("Self Cert", ""), DWORD(ERROR_INVALID_PARAMETER));
}

TEST_F(DMCerts, ASelfSignedCertificateLeavesMYAndRootTogether) {
    ASSERT_EQ(Install(u"\\certs\\self.pem", u"MY+Root", 0x10000), 0u);
    ASSERT_EQ(Install(u"\\certs\\leaf.pem", u"Root", 0x10000), 0u);
    // The defaults: "MY" at the current user's location.
    EXPECT_EQ(Delete("Self Cert", certs_.selfSerial), 0u);
    EXPECT_TRUE(StoreSubjects(u"MY", 0x10000).empty());
    EXPECT_EQ(StoreSubjects(u"Root", 0x10000), std::vector<std::string>{"Leaf Cert"});
    EXPECT_TRUE(log_.Has("CerDelete: certificate(Issuer='Self Cert', Serial Number='" +
                         certs_.selfSerial + "') deleted from root store."));
}

class DMRegisterDll : public ::testing::Test {
  protected:
    FreshDevice device_{"100"};
    TestHost host_{&RunEntryPoints()};
    CPCLocalSession* s_ = host_.Session();
    LogCapture log_;

    void SetUp() override { ASSERT_TRUE(BuildComLibraries()); }
    void TearDown() override { Ask(s_, 26); }
    DWORD Register(BYTE flag, const char16_t* library) {
        return Ask(s_, 147, Request().B(flag).S(library)).status;
    }
};

TEST_F(DMRegisterDll, EveryOutcomeHasItsStatusAndText) {
    struct Case {
        BYTE flag;
        const char16_t* library;
        DWORD status;
        const char* logged;
    } cases[] = {
        {1, u"\\com\\ok.dll", 0, nullptr},
        {0, u"\\com\\ok.dll", 0, nullptr},
        {1, u"\\com\\typelib.dll", 0x80040200,
         "RegisterDll: The server was unable to complete the registration of all the type "
         "libraries used by its classes."},
        {0, u"\\com\\typelib.dll", 0x80040200,
         "RegisterDll: The server was unable to remove the entries of all the type libraries used "
         "by its classes."},
        {1, u"\\com\\class.dll", 0x80040201,
         "RegisterDll: The server was unable to complete the registration of all the object "
         "classes."},
        {0, u"\\com\\class.dll", 0x80040201,
         "RegisterDll: The server was unable to remove the entries of all the object classes."},
        {1, u"\\com\\oom.dll", ERROR_OUTOFMEMORY, "RegisterDll: Out of memory."},
        {1, u"\\com\\fail.dll", 0x80004005, "RegisterDll: Error [0x80004005]."},
        {0, u"\\com\\oom.dll", ERROR_NOT_SUPPORTED,
         "RegisterDll: Entry point DllUnregisterServer not found in '\\com\\oom.dll'."},
        {1, u"\\com\\none.dll", ERROR_NOT_SUPPORTED,
         "RegisterDll: Entry point DllRegisterServer not found in '\\com\\none.dll'."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(ce::Utf16ToUtf8(c.library) + " " + std::to_string(c.flag));
        log_.Clear();
        EXPECT_EQ(Register(c.flag, c.library), c.status);
        if (c.logged) {
            EXPECT_TRUE(log_.Has(c.logged));
        }
    }
    DWORD missing = Register(1, u"\\com\\missing.dll");
    EXPECT_NE(missing, 0u);
    EXPECT_TRUE(log_.Has("RegisterDll: Error " + std::to_string(missing) +
                         " loading '\\com\\missing.dll'"));
}

} // namespace
