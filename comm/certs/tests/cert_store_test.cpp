// The certificate store and key holders over the stand-in's crypt32 and
// CryptoAPI, with certificates made by the openssl tool.
#include "comm/certs/crypt_keys.h"
#include "platform/testing/log_capture.h"
#include "comm/certs/win_cert_store.h"

#include "ce/testing/fresh_device.h"
#include "ce/testing/key_blob.h"
#include "ce/testing/test_pki.h"
#include "platform/app_key.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/sha.h>

#include <algorithm>
#include <fstream>

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr DWORD kUser = CERT_SYSTEM_STORE_CURRENT_USER;

using platform_testing::Logged;

// The 3DES key the platform derives from SHA-1 of the password's bytes.
std::array<std::uint8_t, 24> PlatformKey(const Bytes& password) {
    std::uint8_t h[20];
    SHA1(password.data(), password.size(), h);
    std::uint8_t out[40];
    for (int half = 0; half < 2; ++half) {
        std::uint8_t pad[64];
        std::fill(pad, pad + 64, half ? 0x5C : 0x36);
        for (int i = 0; i < 20; ++i)
            pad[i] ^= h[i];
        SHA1(pad, 64, out + 20 * half);
    }
    std::array<std::uint8_t, 24> key;
    std::copy(out, out + 24, key.begin());
    return key;
}

class CertStoreTest : public ::testing::Test {
  protected:
    void SetUp() override { platform_testing::log_capture::Clear(); }
    // Names of the certificates of a system store, in store order.
    std::vector<std::u16string> Names(LPCWSTR store) {
        std::vector<std::u16string> names;
        HCERTSTORE s = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, kUser, store);
        for (PCCERT_CONTEXT c = CertEnumCertificatesInStore(s, nullptr); c;
             c = CertEnumCertificatesInStore(s, c)) {
            WCHAR name[260];
            CertGetNameStringW(c, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name, 260);
            names.push_back(name);
        }
        CertCloseStore(s, 0);
        return names;
    }
    // A self-signed certificate of the given common name, as DER.
    Bytes SelfSigned(const std::string& cn) {
        std::string dir = device_.Root().string();
        std::string cmd = "cd '" + dir +
                          "' && openssl req -x509 -newkey rsa:1024 -nodes -keyout k.pem "
                          "-outform DER -out c.der -days 30 -subj '/CN=" +
                          cn + "' >/dev/null 2>&1";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
        std::ifstream in(device_.Root() / "c.der", std::ios::binary);
        return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    void WriteDeviceFile(const char* name, const std::string& bytes) {
        std::ofstream(device_.Fs() / name, std::ios::binary) << bytes;
    }

    ce::testing::FreshDevice device_;
    ce::testing::TestPki pki_;
};

TEST_F(CertStoreTest, Base64Decode) {
    struct Case {
        const char* text;
        const char* bytes;
    };
    for (Case c : {Case{"TWFu", "Man"}, Case{"TWE=", "Ma"}, Case{"TQ==", "M"},
                   Case{"TW\r\nFu\r\nTWFu", "ManMan"}, Case{"T W-F*u", "Man"}, Case{"", ""}}) {
        BYTE out[16] = {};
        int n = CWinCertStore::Base64Decode(c.text, out);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(out), n), c.bytes) << c.text;
        EXPECT_EQ(CWinCertStore::Base64Decode(c.text, nullptr), n);
    }
}

TEST_F(CertStoreTest, PemWithWindowsLineEndsInstallsTheDerCertificate) {
    std::ifstream in(pki_.Path("server.pem"));
    std::string pem, line;
    while (std::getline(in, line))
        pem += line + "\r\n";
    WriteDeviceFile("server.pem", pem);
    Bytes der = pki_.Der("root");
    WriteDeviceFile("root.der", std::string(der.begin(), der.end()));
    ASSERT_TRUE(CWinCertStore::ReadCertFromFile(u"\\server.pem", u"CA", kUser));
    ASSERT_TRUE(CWinCertStore::ReadCertFromFile(u"\\root.der", u"CA", kUser));

    HCERTSTORE s = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, kUser, u"CA");
    PCCERT_CONTEXT first = CertEnumCertificatesInStore(s, nullptr);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(Bytes(first->pbCertEncoded, first->pbCertEncoded + first->cbCertEncoded),
              pki_.Der("server"));
    PCCERT_CONTEXT second = CertEnumCertificatesInStore(s, first);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(Bytes(second->pbCertEncoded, second->pbCertEncoded + second->cbCertEncoded), der);
    CertFreeCertificateContext(second);
    CertCloseStore(s, 0);

    EXPECT_FALSE(CWinCertStore::ReadCertFromFile(u"\\missing.pem", u"CA", kUser));
    EXPECT_TRUE(Logged("ERROR: CWinCertStore::ReadCertFromFile: Error opening certificate file."));
    WriteDeviceFile("junk.der", "not a certificate");
    EXPECT_FALSE(CWinCertStore::ReadCertFromFile(u"\\junk.der", u"CA", kUser));
    EXPECT_TRUE(
        Logged("ERROR: CWinCertStore::InstallCertToStore: Error adding certificate to storage."));
}

TEST_F(CertStoreTest, PfxImportWithReplaceLeavesOneCertificateAndDropsTheOldKey) {
    Bytes pfx = pki_.Read("client.pfx");
    ASSERT_EQ(
        CWinCertStore::ImportPfxToStore(u"MY", kUser, pfx.data(), DWORD(pfx.size()), nullptr, 1),
        S_OK);
    EXPECT_TRUE(Logged(
        "ERROR: CWinCertStore: PFX certificate \"Remote Tidewarden Agent\" added into MY store"));
    CWinCertStore my;
    ASSERT_EQ(my.Open(CERT_STORE_PROV_SYSTEM_W, kUser, u"MY"), S_OK);
    CWinCert first(my.FindBySubject(u"Remote Tidewarden Agent"));
    ASSERT_NE(first.Get(), nullptr);
    DWORD size = 0;
    ASSERT_EQ(first.GetProperty(nullptr, &size), S_OK);
    Bytes info(size);
    ASSERT_EQ(first.GetProperty(info.data(), &size), S_OK);
    std::u16string container =
        reinterpret_cast<CRYPT_KEY_PROV_INFO*>(info.data())->pwszContainerName;
    my.Close();

    ASSERT_EQ(CWinCertStore::ImportPfxToStore(u"MY", kUser, pfx.data(), DWORD(pfx.size()), u"", 1),
              S_OK);
    EXPECT_EQ(Names(u"MY"), std::vector<std::u16string>{u"Remote Tidewarden Agent"});
    EXPECT_TRUE(Logged(
        "ERROR: CWinCertStore: Certificate \"Remote Tidewarden Agent\" deleted from MY store"));
    CCryptProv old;
    EXPECT_EQ(old.Acquire(container.c_str(), nullptr, 0, 0), NTE_BAD_KEYSET);

    EXPECT_EQ(
        CWinCertStore::ImportPfxToStore(u"MY", kUser, pfx.data(), DWORD(pfx.size()), u"wrong", 1),
        static_cast<HRESULT>(0x80070056));
}

// Every certificate whose name is the name goes; one that only contains it
// stays.
TEST_F(CertStoreTest, DeleteCertByNameTakesEveryExactMatch) {
    for (const char* cn : {"Remote Tidewarden Agent Backup", "Remote Tidewarden Agent", "Other",
                           "REMOTE TIDEWARDEN AGENT"}) {
        Bytes der = SelfSigned(cn);
        ASSERT_TRUE(CWinCertStore::InstallCertToStore(der.data(), DWORD(der.size()), u"MY", kUser));
    }
    EXPECT_EQ(CWinCertStore::DeleteCertByName(u"MY", kUser, u"Tidewarden Agent"), S_OK);
    EXPECT_EQ(Names(u"MY").size(), 4u);
    EXPECT_EQ(CWinCertStore::DeleteCertByName(u"MY", kUser, u"remote tidewarden agent"), S_OK);
    EXPECT_EQ(Names(u"MY"),
              (std::vector<std::u16string>{u"Remote Tidewarden Agent Backup", u"Other"}));
}

TEST_F(CertStoreTest, MissingCrypt32IsNotImplemented) {
    ce::RegisterBuiltinExport(u"crypt32.dll", u"CertOpenStore", nullptr);
    CWinCertStore store;
    HRESULT hr = store.Open(CERT_STORE_PROV_MEMORY, 0, nullptr);
    ce::RegisterBuiltinExport(u"crypt32.dll", u"CertOpenStore",
                              reinterpret_cast<FARPROC>(&CertOpenStore));
    EXPECT_EQ(hr, E_NOTIMPL);
    EXPECT_EQ(store.Open(CERT_STORE_PROV_MEMORY, 0, nullptr), S_OK); // back again
}

class SetPrivateKeyTest : public CertStoreTest {
  protected:
    Bytes Blob(const std::array<std::uint8_t, 24>& key) {
        FILE* f = std::fopen(pki_.Path("client.key").c_str(), "r");
        EVP_PKEY* pkey = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
        std::fclose(f);
        Bytes blob = ce::testing::WrappedPrivateKeyBlob(pkey, key);
        EVP_PKEY_free(pkey);
        return blob;
    }
    // The client certificate in a memory store, without key.
    PCCERT_CONTEXT Certificate() {
        store_.Open(CERT_STORE_PROV_MEMORY, 0, nullptr);
        Bytes der = pki_.Der("client");
        PCCERT_CONTEXT c = nullptr;
        store_.AddEncoded(der.data(), DWORD(der.size()), CERT_STORE_ADD_ALWAYS, X509_ASN_ENCODING,
                          &c);
        return c;
    }
    bool KeyIsJoined(PCCERT_CONTEXT c) {
        CWinCert cert(CertDuplicateCertificateContext(c));
        DWORD size = 0;
        if (cert.GetProperty(nullptr, &size) != S_OK) return false;
        Bytes info(size);
        cert.GetProperty(info.data(), &size);
        auto* p = reinterpret_cast<CRYPT_KEY_PROV_INFO*>(info.data());
        CCryptProv prov;
        HCRYPTKEY key = 0;
        bool ok = std::u16string(p->pwszContainerName) == u"FW.Agent" && p->dwKeySpec == 1 &&
                  prov.Acquire(p->pwszContainerName, p->pwszProvName, p->dwProvType, 0) == S_OK &&
                  CryptGetUserKey(prov.Get(), AT_KEYEXCHANGE, &key);
        if (key) CryptDestroyKey(key);
        return ok;
    }
    CWinCertStore store_;
};

TEST_F(SetPrivateKeyTest, EmptyPasswordByDefaultAndTheContainerIsCreated) {
    EXPECT_EQ(PlatformKey({}), ce::testing::kEmptyPasswordKey);
    CCryptProv probe;
    ASSERT_EQ(probe.Acquire(kAgentKeyContainer, nullptr, 0, 0), NTE_BAD_KEYSET);
    PCCERT_CONTEXT c = Certificate();
    Bytes blob = Blob(ce::testing::kEmptyPasswordKey);
    ASSERT_TRUE(SetPrivateKey(c, blob.data(), DWORD(blob.size())));
    EXPECT_TRUE(KeyIsJoined(c));
    // Once more into the container that now exists.
    ASSERT_TRUE(SetPrivateKey(c, blob.data(), DWORD(blob.size())));
    CertFreeCertificateContext(c);
}

TEST_F(SetPrivateKeyTest, PasswordFromTheSetting) {
    ASSERT_TRUE(RegWriteAppString(u"KeyBlobPassword", u"s3cret"));
    PCCERT_CONTEXT c = Certificate();
    Bytes wrongKey = Blob(ce::testing::kEmptyPasswordKey);
    EXPECT_FALSE(SetPrivateKey(c, wrongKey.data(), DWORD(wrongKey.size())));
    EXPECT_FALSE(
        platform_testing::LoggedAfter("ERROR: SetPrivateKey: Failed to import key [0x").empty());
    Bytes utf16 = {'s', 0, '3', 0, 'c', 0, 'r', 0, 'e', 0, 't', 0};
    Bytes blob = Blob(PlatformKey(utf16));
    ASSERT_TRUE(SetPrivateKey(c, blob.data(), DWORD(blob.size())));
    EXPECT_TRUE(KeyIsJoined(c));
    CertFreeCertificateContext(c);
}

} // namespace
