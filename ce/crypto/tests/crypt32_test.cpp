#include "ce/ce.h"
#include "ce/testing/fresh_device.h"
#include "ce/testing/test_pki.h"

#include <gtest/gtest.h>

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>
#include <cstring>

namespace {

using Bytes = std::vector<std::uint8_t>;

HCERTSTORE OpenSystem(const WCHAR* name, DWORD location = CERT_SYSTEM_STORE_CURRENT_USER) {
    return CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, location, name);
}

int Count(HCERTSTORE store) {
    int n = 0;
    PCCERT_CONTEXT c = nullptr;
    while ((c = CertEnumCertificatesInStore(store, c)) != nullptr)
        ++n;
    return n;
}

PCCERT_CONTEXT Add(HCERTSTORE store, const Bytes& der, DWORD disposition = CERT_STORE_ADD_ALWAYS) {
    PCCERT_CONTEXT out = nullptr;
    EXPECT_TRUE(CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING,
                                                 der.data(), static_cast<DWORD>(der.size()),
                                                 disposition, &out));
    return out;
}

std::u16string Name(PCCERT_CONTEXT c, DWORD type, DWORD flags = 0) {
    WCHAR buf[260];
    DWORD n = CertGetNameStringW(c, type, flags, nullptr, buf, 260);
    EXPECT_EQ(n, std::u16string(buf).size() + 1);
    return buf;
}

class Crypt32Test : public ::testing::Test {
  protected:
    ce::testing::FreshDevice device;
    ce::testing::TestPki pki;
};

TEST_F(Crypt32Test, SystemStoresPersistPerNameAndLocation) {
    HCERTSTORE my = OpenSystem(u"MY");
    ASSERT_NE(my, nullptr);
    PCCERT_CONTEXT c = Add(my, pki.Der("client"));
    CRYPT_KEY_PROV_INFO info{const_cast<WCHAR*>(u"FW.Agent"),
                             const_cast<WCHAR*>(MS_ENHANCED_PROV_W),
                             1,
                             0,
                             0,
                             nullptr,
                             1};
    ASSERT_TRUE(CertSetCertificateContextProperty(c, CERT_KEY_PROV_INFO_PROP_ID, 0, &info));
    CertFreeCertificateContext(c);
    ASSERT_TRUE(CertCloseStore(my, 0));

    HCERTSTORE again = OpenSystem(u"my");
    ASSERT_EQ(Count(again), 1);
    c = CertEnumCertificatesInStore(again, nullptr);
    DWORD size = 0;
    ASSERT_TRUE(CertGetCertificateContextProperty(c, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size));
    std::vector<BYTE> buf(size);
    ASSERT_TRUE(
        CertGetCertificateContextProperty(c, CERT_KEY_PROV_INFO_PROP_ID, buf.data(), &size));
    auto* got = reinterpret_cast<CRYPT_KEY_PROV_INFO*>(buf.data());
    EXPECT_EQ(std::u16string(got->pwszContainerName), u"FW.Agent");
    EXPECT_EQ(std::u16string(got->pwszProvName), MS_ENHANCED_PROV_W);
    EXPECT_EQ(got->dwKeySpec, 1u);
    EXPECT_FALSE(CertGetCertificateContextProperty(c, CERT_FRIENDLY_NAME_PROP_ID, nullptr, &size));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(CRYPT_E_NOT_FOUND));

    HCERTSTORE root = OpenSystem(u"ROOT");
    HCERTSTORE machine = OpenSystem(u"MY", CERT_SYSTEM_STORE_LOCAL_MACHINE);
    EXPECT_EQ(Count(root), 0);
    EXPECT_EQ(Count(machine), 0);

    ASSERT_TRUE(CertDeleteCertificateFromStore(c)); // consumes c
    CertCloseStore(again, 0);
    HCERTSTORE third = OpenSystem(u"MY");
    EXPECT_EQ(Count(third), 0);
    for (HCERTSTORE s : {root, machine, third})
        CertCloseStore(s, 0);
    EXPECT_EQ(OpenSystem(u"MY", 0), nullptr); // a location is required
}

TEST_F(Crypt32Test, DispositionsAndBadEncodings) {
    HCERTSTORE s = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
    Bytes der = pki.Der("server");
    CertFreeCertificateContext(Add(s, der, CERT_STORE_ADD_NEW));
    PCCERT_CONTEXT out = nullptr;
    EXPECT_FALSE(CertAddEncodedCertificateToStore(s, 1, der.data(), DWORD(der.size()),
                                                  CERT_STORE_ADD_NEW, &out));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(CRYPT_E_EXISTS));
    CertFreeCertificateContext(Add(s, der, CERT_STORE_ADD_REPLACE_EXISTING));
    EXPECT_EQ(Count(s), 1);
    CertFreeCertificateContext(Add(s, der, CERT_STORE_ADD_ALWAYS));
    EXPECT_EQ(Count(s), 2);
    Bytes junk = {0x30, 0x03, 0x01, 0x01, 0xFF};
    EXPECT_FALSE(CertAddEncodedCertificateToStore(s, 1, junk.data(), DWORD(junk.size()),
                                                  CERT_STORE_ADD_ALWAYS, &out));
    EXPECT_EQ(out, nullptr);
    CertCloseStore(s, 0);
}

TEST_F(Crypt32Test, SerialIsLeastSignificantFirstAndTimesAreFileTimes) {
    PCCERT_CONTEXT c = CertCreateCertificateContext(1, pki.Der("expired").data(),
                                                    DWORD(pki.Der("expired").size()));
    ASSERT_NE(c, nullptr);
    // The tool prints the serial most significant byte first.
    std::string cmd = "openssl x509 -noout -serial -in '" + pki.Path("expired.pem").string() + "'";
    FILE* p = popen(cmd.c_str(), "r");
    char line[256] = {};
    ASSERT_NE(fgets(line, sizeof line, p), nullptr);
    pclose(p);
    std::string hex = std::string(line).substr(7);
    while (!hex.empty() && (hex.back() == '\n'))
        hex.pop_back();
    std::string reversed;
    const CRYPT_INTEGER_BLOB& serial = c->pCertInfo->SerialNumber;
    for (DWORD i = serial.cbData; i > 0; --i) {
        char b[3];
        std::snprintf(b, sizeof b, "%02X", serial.pbData[i - 1]);
        reversed += b;
    }
    if (reversed.size() > hex.size() && reversed.rfind("00", 0) == 0) reversed.erase(0, 2);
    EXPECT_EQ(reversed, hex);
    SYSTEMTIME st;
    ASSERT_TRUE(FileTimeToSystemTime(&c->pCertInfo->NotAfter, &st));
    EXPECT_EQ(st.wYear, 2020);
    EXPECT_EQ(st.wMonth, 2);
    EXPECT_EQ(st.wDay, 1);
    CertFreeCertificateContext(c);
}

TEST_F(Crypt32Test, FindBySubjectAndNames) {
    HCERTSTORE s = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
    CertFreeCertificateContext(Add(s, pki.Der("server")));
    CertFreeCertificateContext(Add(s, pki.Der("client")));
    PCCERT_CONTEXT c = CertFindCertificateInStore(s, 0x10001, 0, CERT_FIND_SUBJECT_STR_W,
                                                  u"tidewarden AGENT", nullptr);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(Name(c, CERT_NAME_SIMPLE_DISPLAY_TYPE), u"Remote Tidewarden Agent");
    EXPECT_EQ(Name(c, CERT_NAME_SIMPLE_DISPLAY_TYPE, CERT_NAME_ISSUER_FLAG),
              u"Tidewarden Test Root");
    EXPECT_EQ(Name(c, CERT_NAME_FRIENDLY_DISPLAY_TYPE), u"Remote Tidewarden Agent");
    const char16_t friendly[] = u"Agent";
    CRYPT_DATA_BLOB blob{sizeof friendly, reinterpret_cast<BYTE*>(const_cast<char16_t*>(friendly))};
    ASSERT_TRUE(CertSetCertificateContextProperty(c, CERT_FRIENDLY_NAME_PROP_ID, 0, &blob));
    EXPECT_EQ(Name(c, CERT_NAME_FRIENDLY_DISPLAY_TYPE), u"Agent");
    EXPECT_EQ(CertGetNameStringW(c, 4, 0, nullptr, nullptr, 0), 24u); // with the NUL
    WCHAR small[5];
    EXPECT_EQ(CertGetNameStringW(c, 4, 0, nullptr, small, 5), 5u);
    EXPECT_EQ(std::u16string(small), u"Remo");
    // "Tests" is in both subjects (the organisation): the next one is found after c.
    PCCERT_CONTEXT first = CertFindCertificateInStore(s, 0x10001, 0, CERT_FIND_SUBJECT_STR_W,
                                                      u"tidewarden tests", nullptr);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(Name(first, 4), u"localhost");
    PCCERT_CONTEXT second = CertFindCertificateInStore(s, 0x10001, 0, CERT_FIND_SUBJECT_STR_W,
                                                       u"tidewarden tests", first);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(CertFindCertificateInStore(s, 0x10001, 0, CERT_FIND_SUBJECT_STR_W,
                                         u"tidewarden tests", second),
              nullptr);
    EXPECT_EQ(
        CertFindCertificateInStore(s, 0x10001, 0, CERT_FIND_SUBJECT_STR_W, u"nobody", nullptr),
        nullptr);
    CertFreeCertificateContext(c);
    CertCloseStore(s, 0);
}

struct ChainCase {
    const char* leaf;
    bool rootInSystem;
    bool rootInAdditional;
    DWORD error;
};

TEST_F(Crypt32Test, ChainTrustStatus) {
    const ChainCase cases[] = {
        {"server", true, false, 0},
        {"server", false, false, CERT_TRUST_IS_PARTIAL_CHAIN},
        {"server", false, true, CERT_TRUST_IS_UNTRUSTED_ROOT},
        {"expired", true, false, CERT_TRUST_IS_NOT_TIME_VALID},
        {"other_server", true, false, CERT_TRUST_IS_PARTIAL_CHAIN},
    };
    for (const ChainCase& k : cases) {
        SCOPED_TRACE(std::string(k.leaf) + (k.rootInSystem ? " +root" : "") +
                     (k.rootInAdditional ? " +extra" : ""));
        ce::testing::FreshDevice fresh;
        if (k.rootInSystem) {
            HCERTSTORE root = OpenSystem(u"ROOT");
            CertFreeCertificateContext(Add(root, pki.Der("root")));
            CertCloseStore(root, 0);
        }
        HCERTSTORE extra = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
        PCCERT_CONTEXT leaf = Add(extra, pki.Der(k.leaf));
        if (k.rootInAdditional) CertFreeCertificateContext(Add(extra, pki.Der("root")));
        CERT_CHAIN_PARA para{sizeof(CERT_CHAIN_PARA), {}};
        PCCERT_CHAIN_CONTEXT chain = nullptr;
        ASSERT_TRUE(
            CertGetCertificateChain(nullptr, leaf, nullptr, extra, &para, 0, nullptr, &chain));
        EXPECT_EQ(chain->TrustStatus.dwErrorStatus, k.error);
        EXPECT_EQ(chain->rgpChain[0]->rgpElement[0]->pCertContext->cbCertEncoded,
                  leaf->cbCertEncoded);
        CertFreeCertificateChain(chain);
        CertFreeCertificateContext(leaf);
        CertCloseStore(extra, 0);
    }
}

// Run twice: the second round's signature answers are those kept from the
// first, and must still tell the pairs apart.
TEST_F(Crypt32Test, VerifySubjectClearsPassedChecks) {
    auto ctx = [&](const char* n) {
        Bytes d = pki.Der(n);
        return CertCreateCertificateContext(1, d.data(), DWORD(d.size()));
    };
    PCCERT_CONTEXT root = ctx("root"), other = ctx("other_root"), server = ctx("server"),
                   expired = ctx("expired"), otherServer = ctx("other_server");
    const struct {
        PCCERT_CONTEXT subject, issuer;
        DWORD left;
    } cases[] = {
        {server, root, 0},
        {server, other, CERT_STORE_SIGNATURE_FLAG},
        {expired, root, CERT_STORE_TIME_VALIDITY_FLAG},
        {otherServer, root, CERT_STORE_SIGNATURE_FLAG},
        {otherServer, other, 0},
    };
    for (int round = 0; round < 2; ++round)
        for (size_t i = 0; i < std::size(cases); ++i) {
            SCOPED_TRACE("round " + std::to_string(round) + ", case " + std::to_string(i));
            DWORD flags = CERT_STORE_SIGNATURE_FLAG | CERT_STORE_TIME_VALIDITY_FLAG;
            EXPECT_TRUE(
                CertVerifySubjectCertificateContext(cases[i].subject, cases[i].issuer, &flags));
            EXPECT_EQ(flags, cases[i].left);
        }
    for (auto c : {root, other, server, expired, otherServer})
        CertFreeCertificateContext(c);
}

TEST_F(Crypt32Test, PfxImportPutsTheKeyInAContainerAndFindsTheClientChain) {
    Bytes pfx = pki.Read("client.pfx");
    CRYPT_DATA_BLOB blob{DWORD(pfx.size()), pfx.data()};
    HCERTSTORE s = PFXImportCertStore(&blob, u"", CRYPT_EXPORTABLE | CRYPT_USER_KEYSET);
    ASSERT_NE(s, nullptr);
    HCERTSTORE none = PFXImportCertStore(&blob, nullptr, 0x1001);
    ASSERT_NE(none, nullptr);
    CertCloseStore(none, 0);
    EXPECT_EQ(PFXImportCertStore(&blob, u"wrong", 0x1001), nullptr);

    PCCERT_CONTEXT c = CertEnumCertificatesInStore(s, nullptr);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(Name(c, 4), u"Remote Tidewarden Agent");
    EXPECT_EQ(Name(c, 5), u"Agent Key");
    DWORD size = 0;
    ASSERT_TRUE(CertGetCertificateContextProperty(c, 2, nullptr, &size));
    std::vector<BYTE> buf(size);
    ASSERT_TRUE(CertGetCertificateContextProperty(c, 2, buf.data(), &size));
    auto* info = reinterpret_cast<CRYPT_KEY_PROV_INFO*>(buf.data());
    HCRYPTPROV prov = 0;
    ASSERT_TRUE(CryptAcquireContext(&prov, info->pwszContainerName, info->pwszProvName,
                                    info->dwProvType, 0));
    HCRYPTKEY key = 0;
    EXPECT_TRUE(CryptGetUserKey(prov, AT_KEYEXCHANGE, &key));
    CryptDestroyKey(key);
    CryptReleaseContext(prov, 0);

    // Found for client authentication by the issuer the server names.
    HCERTSTORE r = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
    PCCERT_CONTEXT root = Add(r, pki.Der("root"));
    CERT_NAME_BLOB issuer = root->pCertInfo->Subject;
    CERT_CHAIN_FIND_BY_ISSUER_PARA para{};
    para.cbSize = sizeof para;
    para.pszUsageIdentifier = "1.3.6.1.5.5.7.3.2";
    para.cIssuer = 1;
    para.rgIssuer = &issuer;
    PCCERT_CHAIN_CONTEXT chain =
        CertFindChainInStore(s, 0x10001, 0, CERT_CHAIN_FIND_BY_ISSUER, &para, nullptr);
    ASSERT_NE(chain, nullptr);
    EXPECT_EQ(chain->rgpChain[0]->rgpElement[0]->pCertContext->cbCertEncoded, c->cbCertEncoded);
    EXPECT_EQ(CertFindChainInStore(s, 0x10001, 0, CERT_CHAIN_FIND_BY_ISSUER, &para, chain),
              nullptr);
    CERT_NAME_BLOB otherIssuer = c->pCertInfo->Subject; // nobody's issuer
    para.rgIssuer = &otherIssuer;
    EXPECT_EQ(CertFindChainInStore(s, 0x10001, 0, CERT_CHAIN_FIND_BY_ISSUER, &para, nullptr),
              nullptr);
    para.pszUsageIdentifier = "1.3.6.1.5.5.7.3.1"; // server auth: not this certificate
    para.rgIssuer = &issuer;
    EXPECT_EQ(CertFindChainInStore(s, 0x10001, 0, CERT_CHAIN_FIND_BY_ISSUER, &para, nullptr),
              nullptr);

    // Added to "MY" with its properties, the key stays reachable.
    HCERTSTORE my = OpenSystem(u"MY");
    ASSERT_TRUE(CertAddCertificateContextToStore(my, c, CERT_STORE_ADD_REPLACE_EXISTING, nullptr));
    CertCloseStore(my, 0);
    my = OpenSystem(u"MY");
    PCCERT_CONTEXT mine = CertEnumCertificatesInStore(my, nullptr);
    ASSERT_NE(mine, nullptr);
    EXPECT_TRUE(CertGetCertificateContextProperty(mine, 2, nullptr, &size));
    CertFreeCertificateContext(mine);
    CertCloseStore(my, 0);
    CertFreeCertificateContext(root);
    CertFreeCertificateContext(c);
    CertCloseStore(r, 0);
    CertCloseStore(s, 0);
}

TEST_F(Crypt32Test, LoadedByNameAsABuiltInLibrary) {
    HMODULE lib = LoadLibrary(u"crypt32.dll");
    ASSERT_NE(lib, nullptr);
    for (const WCHAR* name : {u"CertOpenStore", u"PFXImportCertStore", u"CertGetNameStringW",
                              u"CertFindChainInStore", u"CertVerifySubjectCertificateContext"})
        EXPECT_NE(GetProcAddress(lib, name), nullptr) << ce::Utf16ToUtf8(name);
    FreeLibrary(lib);
}

} // namespace
