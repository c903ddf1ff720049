// The certificate name reader and host match on arbitrary bytes: the first
// byte picks the host, the rest is taken as a DER certificate.
#include "comm/certs/cert_names.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static const char* const kHosts[] = {"localhost", "127.0.0.1", "a.example.com", "", "x."};
    CertNames names;
    if (!ParseCertNames(data + 1, size - 1, names)) return 0;
    (void)HostMatchesCertNames(names, kHosts[data[0] % 5]);
    return 0;
}
