// Keys made by OpenSSL and ssh-keygen in a test's folder, read back through
// libcrypto, for comparing the client's key algorithms with the tools.
#pragma once

#define OPENSSL_SUPPRESS_DEPRECATED
#include "ssh/crypto/bignum.h"
#include "ssh/crypto/tests/vectors.h"

#include "ce/testing/host_file.h"

#include <openssl/bn.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

inline int Shell(const std::string& cmd) {
    return std::system((cmd + " >/dev/null 2>&1").c_str());
}

using ce::testing::ReadHostFile;
using ce::testing::WriteHostFile;

inline std::string Capture(const std::string& cmd) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    pclose(p);
    return out;
}

inline bignum FromBn(const BIGNUM* b) {
    Bytes buf(BN_num_bytes(b) + 1);
    int n = BN_bn2bin(b, buf.data());
    return bn_from_bytes(buf.data(), n);
}

inline Bytes Base64Decode(const std::string& text) {
    static const std::string alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    Bytes out;
    unsigned acc = 0;
    int bits = 0;
    for (char c : text) {
        size_t v = alphabet.find(c);
        if (v == std::string::npos) continue;
        acc = (acc << 6) | static_cast<unsigned>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<unsigned char>(acc >> bits));
        }
    }
    return out;
}

// The key blob of an OpenSSH public-key line ("type base64 comment").
inline Bytes PublicLineBlob(const std::string& line) {
    std::istringstream ss(line);
    std::string type, b64;
    ss >> type >> b64;
    return Base64Decode(b64);
}

// "2048 MD5:aa:bb:... comment (RSA)" gives "aa:bb:...".
inline std::string Md5FingerprintHex(const std::string& line) {
    size_t at = line.find("MD5:");
    if (at == std::string::npos) return {};
    size_t end = line.find(' ', at);
    return line.substr(at + 4, end - at - 4);
}
