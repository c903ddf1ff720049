// A system store read again while its file is unchanged: every change of the
// file shows at the next open, even one that keeps its size and time.
#include "ce/ce.h"
#include "ce/testing/fresh_device.h"
#include "ce/testing/test_pki.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

HCERTSTORE OpenRoot() {
    return CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, u"ROOT");
}

// The friendly names of the store's certificates, "-" for one without.
std::vector<std::u16string> Names() {
    std::vector<std::u16string> names;
    HCERTSTORE store = OpenRoot();
    PCCERT_CONTEXT c = nullptr;
    while ((c = CertEnumCertificatesInStore(store, c)) != nullptr) {
        WCHAR name[32] = {};
        DWORD size = sizeof name - sizeof(WCHAR);
        names.push_back(
            CertGetCertificateContextProperty(c, CERT_FRIENDLY_NAME_PROP_ID, name, &size) ? name
                                                                                          : u"-");
    }
    CertCloseStore(store, 0);
    return names;
}

std::string ReadBytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteInPlace(const fs::path& file, const std::string& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Gives the file a time long past: a file changed just before it was read
// is read again anyway.
void Age(const fs::path& file) {
    struct timespec times[2];
    ::clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= 600;
    times[1] = times[0];
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

class StoreFileTest : public ::testing::Test {
  protected:
    // The store with the root named `name`, its file's bytes then.
    std::string StoreWithName(const std::u16string& name) {
        HCERTSTORE store = OpenRoot();
        std::vector<std::uint8_t> der = pki.Der("root");
        PCCERT_CONTEXT c = nullptr;
        EXPECT_TRUE(CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(),
                                                     DWORD(der.size()),
                                                     CERT_STORE_ADD_REPLACE_EXISTING, &c));
        CRYPT_DATA_BLOB blob{DWORD((name.size() + 1) * sizeof(WCHAR)),
                             reinterpret_cast<BYTE*>(const_cast<char16_t*>(name.c_str()))};
        EXPECT_TRUE(CertSetCertificateContextProperty(c, CERT_FRIENDLY_NAME_PROP_ID, 0, &blob));
        CertFreeCertificateContext(c);
        CertCloseStore(store, 0);
        return ReadBytes(File());
    }
    fs::path File() const { return device.Root() / "certstores" / "CurrentUser" / "ROOT.store"; }

    ce::testing::FreshDevice device;
    ce::testing::TestPki pki;
};

TEST_F(StoreFileTest, AChangedFileIsReadAgainWhateverKeepsItsSizeAndTime) {
    struct Case {
        const char* what;
        void (*change)(const fs::path& file, const std::string& other);
        std::vector<std::u16string> after;
    };
    const Case cases[] = {
        {"replaced by a file of the same size and time",
         [](const fs::path& file, const std::string& other) {
             fs::path next = file;
             next += ".next";
             WriteInPlace(next, other);
             struct stat st {};
             ASSERT_EQ(::stat(file.c_str(), &st), 0);
             struct timespec times[2] = {st.st_atim, st.st_mtim};
             ASSERT_EQ(::utimensat(AT_FDCWD, next.c_str(), times, 0), 0);
             fs::rename(next, file);
         },
         {u"bbbb"}},
        {"rewritten in place with the same size",
         [](const fs::path& file, const std::string& other) { WriteInPlace(file, other); },
         {u"bbbb"}},
        {"removed", [](const fs::path& file, const std::string&) { fs::remove(file); }, {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        std::string other = StoreWithName(u"bbbb");
        std::string first = StoreWithName(u"aaaa");
        ASSERT_EQ(first.size(), other.size());
        Age(File());
        ASSERT_EQ(Names(), std::vector<std::u16string>{u"aaaa"}); // read and kept
        ASSERT_EQ(Names(), std::vector<std::u16string>{u"aaaa"}); // from what was kept
        k.change(File(), other);
        EXPECT_EQ(Names(), k.after);
    }
}

// A store's own change goes through the file: the next open of the same
// process and of the unchanged store in between see it.
TEST_F(StoreFileTest, AStoresOwnChangeIsSeenByTheNextOpen) {
    StoreWithName(u"aaaa");
    Age(File());
    ASSERT_EQ(Names(), std::vector<std::u16string>{u"aaaa"});
    HCERTSTORE store = OpenRoot();
    std::vector<std::uint8_t> der = pki.Der("other_root");
    ASSERT_TRUE(CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(),
                                                 DWORD(der.size()), CERT_STORE_ADD_NEW, nullptr));
    CertCloseStore(store, 0);
    EXPECT_EQ(Names(), (std::vector<std::u16string>{u"aaaa", u"-"}));
}

} // namespace
