// Test certificates made with the openssl tool in the device's \certs: a
// self-signed "Self Cert" and "Leaf Cert" signed by it, as PEM and DER, and
// the leaf with its key as "leaf.pfx" and "leaf.p12" (password "secret");
// "p12root.pem" is a copy of the self-signed one. The serial numbers are the
// ones openssl prints, in lower case.
#pragma once

#include "ce/ce.h"
#include "comm/certs/win_cert_store.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace dm_testing {

inline std::string RunTool(const std::string& cmd) {
    std::string out;
    if (FILE* p = ::popen((cmd + " 2>/dev/null").c_str(), "r")) {
        std::array<char, 512> buf;
        size_t n;
        while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0)
            out.append(buf.data(), n);
        ::pclose(p);
    }
    return out;
}

struct TestCerts {
    std::string selfSerial, leafSerial;

    TestCerts() {
        std::filesystem::path dir = ce::DeviceFsRoot() / "certs";
        std::filesystem::create_directories(dir);
        std::string d = "'" + dir.string() + "/";
        RunTool("openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj '/CN=Self Cert' "
                "-set_serial 0x0A1B2C3D -keyout " +
                d + "self.key' -out " + d + "self.pem'");
        RunTool("openssl req -newkey rsa:2048 -nodes -subj '/CN=Leaf Cert' -keyout " + d +
                "leaf.key' -out " + d + "leaf.csr'");
        RunTool("openssl x509 -req -days 30 -in " + d + "leaf.csr' -CA " + d + "self.pem' -CAkey " +
                d + "self.key' -set_serial 0x0B2C3D4E -out " + d + "leaf.pem'");
        RunTool("openssl x509 -in " + d + "self.pem' -outform DER -out " + d + "self.der'");
        RunTool("openssl pkcs12 -export -inkey " + d + "leaf.key' -in " + d + "leaf.pem' " +
                "-passout pass:secret -out " + d + "leaf.pfx'");
        std::filesystem::copy_file(dir / "leaf.pfx", dir / "leaf.p12");
        std::filesystem::copy_file(dir / "self.pem", dir / "p12root.pem");
        selfSerial = Serial(d + "self.pem'");
        leafSerial = Serial(d + "leaf.pem'");
    }

    static std::string Serial(const std::string& quotedPem) {
        std::string line = RunTool("openssl x509 -noout -serial -in " + quotedPem);
        std::string hex = line.substr(line.find('=') + 1);
        while (!hex.empty() && (hex.back() == '\n' || hex.back() == '\r'))
            hex.pop_back();
        for (auto& c : hex)
            c = char(std::tolower(c));
        return hex;
    }
};

// The simple display names of a system store's certificates, sorted.
inline std::vector<std::string> StoreSubjects(const char16_t* store, DWORD location) {
    std::vector<std::string> out;
    HCERTSTORE h = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, location, store);
    if (!h) return out;
    for (PCCERT_CONTEXT c = CertEnumCertificatesInStore(h, nullptr); c;
         c = CertEnumCertificatesInStore(h, c)) {
        WCHAR name[260] = {};
        CertGetNameString(c, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name, 260);
        out.push_back(ce::Utf16ToUtf8(name));
    }
    CertCloseStore(h, 0);
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace dm_testing
