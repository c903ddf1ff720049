#include "ce/ce.h"
#include "ce/testing/fresh_device.h"
#include "ce/testing/key_blob.h"
#include "ce/testing/test_pki.h"

#include <gtest/gtest.h>

#include <openssl/pem.h>
#include <openssl/x509.h>

namespace {

using Bytes = std::vector<std::uint8_t>;

class CryptoApiTest : public ::testing::Test {
  protected:
    ce::testing::FreshDevice device;
    ce::testing::TestPki pki;
};

TEST_F(CryptoApiTest, ContainersAreCreatedFoundAndDeleted) {
    HCRYPTPROV prov = 0;
    EXPECT_FALSE(CryptAcquireContext(&prov, u"FW.Agent", MS_ENHANCED_PROV, PROV_RSA_FULL, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(NTE_BAD_KEYSET));
    ASSERT_TRUE(
        CryptAcquireContext(&prov, u"FW.Agent", MS_ENHANCED_PROV, PROV_RSA_FULL, CRYPT_NEWKEYSET));
    CryptReleaseContext(prov, 0);
    EXPECT_FALSE(
        CryptAcquireContext(&prov, u"FW.Agent", MS_ENHANCED_PROV, PROV_RSA_FULL, CRYPT_NEWKEYSET));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(NTE_EXISTS));
    ASSERT_TRUE(CryptAcquireContext(&prov, u"fw.agent", nullptr, PROV_RSA_FULL, 0));
    CryptReleaseContext(prov, 0);
    EXPECT_FALSE(CryptAcquireContext(&prov, u"FW.Agent", u"No Such Provider", PROV_RSA_FULL, 0));
    ASSERT_TRUE(CryptAcquireContext(&prov, u"FW.Agent", MS_ENHANCED_PROV, PROV_RSA_FULL,
                                    CRYPT_DELETEKEYSET));
    EXPECT_FALSE(CryptAcquireContext(&prov, u"FW.Agent", MS_ENHANCED_PROV, PROV_RSA_FULL, 0));
}

TEST_F(CryptoApiTest, Sha1AndThePlatformKeyDerivation) {
    HCRYPTPROV prov = 0;
    ASSERT_TRUE(CryptAcquireContext(&prov, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT));
    HCRYPTHASH hash = 0;
    ASSERT_TRUE(CryptCreateHash(prov, CALG_SHA1, 0, 0, &hash));
    ASSERT_TRUE(CryptHashData(hash, nullptr, 0, 0));
    BYTE value[20];
    DWORD n = sizeof value;
    ASSERT_TRUE(CryptGetHashParam(hash, HP_HASHVAL, value, &n, 0));
    EXPECT_EQ(n, 20u);
    EXPECT_EQ(value[0], 0xda);
    EXPECT_EQ(value[19], 0x09);
    HCRYPTKEY key = 0;
    ASSERT_TRUE(CryptDeriveKey(prov, CALG_3DES, hash, CRYPT_EXPORTABLE, &key));
    EXPECT_FALSE(CryptDeriveKey(prov, 0x6601, hash, 0, &key)); // single DES is not offered
    CryptDestroyKey(key);
    CryptDestroyHash(hash);
    EXPECT_FALSE(CryptDestroyHash(hash));
    CryptReleaseContext(prov, 0);
}

// The server wraps the agent's key with the key derived from an empty
// password; the blob goes into the container and fits the certificate.
TEST_F(CryptoApiTest, ImportsAWrappedPrivateKeyBlob) {
    FILE* f = std::fopen(pki.Path("client.key").c_str(), "r");
    EVP_PKEY* rsa = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
    std::fclose(f);
    ASSERT_NE(rsa, nullptr);
    Bytes blob = ce::testing::WrappedPrivateKeyBlob(rsa, ce::testing::kEmptyPasswordKey);

    HCRYPTPROV prov = 0;
    ASSERT_TRUE(CryptAcquireContext(&prov, u"FW.Agent", MS_ENHANCED_PROV, 1, CRYPT_NEWKEYSET));
    HCRYPTHASH hash = 0;
    ASSERT_TRUE(CryptCreateHash(prov, CALG_SHA1, 0, 0, &hash));
    ASSERT_TRUE(CryptHashData(hash, reinterpret_cast<const BYTE*>(""), 0, 0));
    HCRYPTKEY session = 0, key = 0;
    ASSERT_TRUE(CryptDeriveKey(prov, CALG_3DES, hash, CRYPT_EXPORTABLE, &session));
    CryptDestroyHash(hash);

    Bytes tampered = blob;
    tampered.back() ^= 0x01;
    EXPECT_FALSE(CryptImportKey(prov, tampered.data(), DWORD(tampered.size()), session, 1, &key));
    EXPECT_FALSE(CryptImportKey(prov, blob.data(), DWORD(blob.size()), 0, 1, &key)); // not plain
    ASSERT_TRUE(CryptImportKey(prov, blob.data(), DWORD(blob.size()), session, 1, &key));
    CryptDestroyKey(key);
    CryptDestroyKey(session);
    CryptReleaseContext(prov, 0);

    // The certificate with the container as its key finds the key again.
    Bytes der = pki.Der("client");
    PCCERT_CONTEXT c = CertCreateCertificateContext(1, der.data(), DWORD(der.size()));
    CRYPT_KEY_PROV_INFO info{
        const_cast<WCHAR*>(u"FW.Agent"), const_cast<WCHAR*>(MS_ENHANCED_PROV), 1, 0, 0, nullptr, 1};
    ASSERT_TRUE(CertSetCertificateContextProperty(c, 2, 0, &info));
    HCERTSTORE s = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
    ASSERT_TRUE(CertAddCertificateContextToStore(s, c, 3, nullptr));
    CERT_CHAIN_FIND_BY_ISSUER_PARA para{};
    para.cbSize = sizeof para;
    PCCERT_CHAIN_CONTEXT chain = CertFindChainInStore(s, 0x10001, 0, 1, &para, nullptr);
    EXPECT_NE(chain, nullptr) << "the key in the container fits the certificate";
    CertFreeCertificateChain(chain);
    CertCloseStore(s, 0);
    CertFreeCertificateContext(c);
    EVP_PKEY_free(rsa);
}

} // namespace
