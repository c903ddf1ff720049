// The names a server certificate is issued to, read from its DER encoding
// (subjectAltName DNS and IP entries, the subject's common names), and the
// match of a connected host against them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct CertNames {
    bool hasAltNames = false; // DNS or IP entries in subjectAltName
    std::vector<std::string> dns;
    std::vector<std::vector<std::uint8_t>> ips; // 4 or 16 bytes
    std::vector<std::string> commonNames;
};

// False for an encoding that is not a well-formed certificate.
bool ParseCertNames(const std::uint8_t* der, std::size_t length, CertNames& out);

// host: a DNS name or a dotted IPv4 address. DNS names compare without case;
// a "*." pattern stands for exactly one leftmost label. The common names
// count only when there is no DNS or IP alternative name.
bool HostMatchesCertNames(const CertNames& names, std::string_view host);
