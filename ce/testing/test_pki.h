// Test fixture: a small PKI made with the openssl tool, once per build tree
// (tests run as separate processes, so it is shared under a lock).
//   root            "Tidewarden Test Root" (self-signed CA)
//   server          "localhost", SAN DNS:localhost, IP:127.0.0.1, by root
//   server_name     "wrong.example", SAN DNS:wrong.example, by root
//   expired         "localhost", valid only in January 2020, by root
//   other_root      "Other Test Root"; other_server "localhost" by it
//   client          "Remote Tidewarden Agent", client auth, by root
//   client.pfx      client with its key, empty password
//   chain.pem       server followed by root (a complete chain)
// Each has name.pem, name.der and (when it has a key) name.key.
#pragma once

#include "ce/testing/temp_folder.h"

#include <sys/file.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace ce::testing {

class TestPki {
  public:
    TestPki() {
#ifdef TAGSTAGE_TEST_BINARY_DIR
        dir_ = std::filesystem::path(TAGSTAGE_TEST_BINARY_DIR) / "test-pki";
#else
        dir_ = TempRoot() / ("tagstage-test-pki-" + std::to_string(::getuid()));
#endif
        std::filesystem::create_directories(dir_);
        int fd = ::open((dir_ / "lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0) ::flock(fd, LOCK_EX);
        if (!std::filesystem::exists(dir_ / "done")) Make();
        if (fd >= 0) ::close(fd);
    }

    const std::filesystem::path& Dir() const {
        return dir_;
    }
    std::filesystem::path Path(const std::string& file) const {
        return dir_ / file;
    }
    std::vector<std::uint8_t> Read(const std::string& file) const {
        std::ifstream in(dir_ / file, std::ios::binary);
        return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)),
                                         std::istreambuf_iterator<char>());
    }
    std::vector<std::uint8_t> Der(const std::string& name) const {
        return Read(name + ".der");
    }

  private:
    void Run(const std::string& cmd) const {
        std::string full = "cd '" + dir_.string() + "' && " + cmd + " >/dev/null 2>&1";
        if (std::system(full.c_str()) != 0) throw std::runtime_error("pki: " + cmd);
    }
    void Write(const std::string& file, const std::string& text) const {
        std::ofstream(dir_ / file) << text;
    }
    void Root(const std::string& name, const std::string& cn) const {
        Run("openssl req -x509 -newkey rsa:2048 -nodes -keyout " + name + ".key -out " + name +
            ".pem -days 3650 -subj '/O=Tidewarden Tests/CN=" + cn +
            "' -addext basicConstraints=critical,CA:TRUE -addext "
            "keyUsage=critical,keyCertSign,cRLSign");
    }
    void Leaf(const std::string& name, const std::string& cn, const std::string& ca,
              const std::string& ext) const {
        Write(name + ".ext", ext);
        Run("openssl req -newkey rsa:2048 -nodes -keyout " + name + ".key -out " + name +
            ".csr -subj '/O=Tidewarden Tests/CN=" + cn + "'");
        Run("openssl x509 -req -in " + name + ".csr -CA " + ca + ".pem -CAkey " + ca +
            ".key -CAcreateserial -out " + name + ".pem -days 825 -sha256 -extfile " + name +
            ".ext");
    }
    void Make() const {
        const std::string serverExt =
            "subjectAltName=DNS:localhost,IP:127.0.0.1\nextendedKeyUsage=serverAuth\n";
        Root("root", "Tidewarden Test Root");
        Root("other_root", "Other Test Root");
        Leaf("server", "localhost", "root", serverExt);
        Leaf("server_name", "wrong.example", "root",
             "subjectAltName=DNS:wrong.example\nextendedKeyUsage=serverAuth\n");
        Leaf("other_server", "localhost", "other_root", serverExt);
        Leaf("client", "Remote Tidewarden Agent", "root", "extendedKeyUsage=clientAuth\n");
        // An expired one needs fixed dates, which only "openssl ca" takes.
        Write("ca.cnf", "[ca]\ndefault_ca=d\n[d]\ndatabase=index.txt\nnew_certs_dir=.\n"
                        "serial=root.srl\ndefault_md=sha256\npolicy=p\ncopy_extensions=copy\n"
                        "unique_subject=no\n[p]\ncommonName=supplied\norganizationName=optional\n");
        Write("index.txt", "");
        Run("openssl req -newkey rsa:2048 -nodes -keyout expired.key -out expired.csr "
            "-subj '/O=Tidewarden Tests/CN=localhost' -addext "
            "subjectAltName=DNS:localhost,IP:127.0.0.1");
        Run("openssl ca -batch -config ca.cnf -cert root.pem -keyfile root.key -in expired.csr "
            "-out expired.pem -startdate 20200101000000Z -enddate 20200201000000Z -notext");
        for (const char* n :
             {"root", "other_root", "server", "server_name", "other_server", "client", "expired"})
            Run(std::string("openssl x509 -in ") + n + ".pem -outform DER -out " + n + ".der");
        Run("openssl pkcs12 -export -inkey client.key -in client.pem -name 'Agent Key' "
            "-out client.pfx -passout pass:");
        Run("cat server.pem root.pem > chain.pem");
        Write("done", "");
    }

    std::filesystem::path dir_;
};

} // namespace ce::testing
