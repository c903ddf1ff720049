// Key containers: one folder each under "<root>/keys/user" or
// "<root>/keys/machine", named by the hex of the container name (lower-cased
// UTF-8), holding "name" and one PEM file per key kind.
#include "ce/crypto/crypt32_internal.h"

#include "ce/crypto/cryptoapi.h"
#include "ce/device/root.h"
#include "ce/runtime/text.h"

#include <openssl/pem.h>

#include <fstream>

namespace ce::crypt {

std::filesystem::path ContainerFolder(const std::u16string& container, bool machine) {
    std::string utf8 = Utf16ToUtf8(container);
    std::string hex;
    for (unsigned char c : utf8) {
        if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c + 32);
        char b[3];
        std::snprintf(b, sizeof b, "%02x", c);
        hex += b;
    }
    if (hex.empty()) hex = "00";
    return DeviceRoot() / "keys" / (machine ? "machine" : "user") / hex;
}

namespace {

std::filesystem::path KeyFile(const std::u16string& container, DWORD keySpec, bool machine) {
    return ContainerFolder(container, machine) /
           (keySpec == AT_SIGNATURE ? "signature.pem" : "exchange.pem");
}

} // namespace

bool CreateContainer(const std::u16string& container, bool machine) {
    std::filesystem::path dir = ContainerFolder(container, machine);
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    std::ofstream(dir / "name") << Utf16ToUtf8(container);
    return !ec;
}

EVP_PKEY* LoadContainerKey(const std::u16string& container, DWORD keySpec, bool machine) {
    std::string path = KeyFile(container, keySpec, machine).string();
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return nullptr;
    EVP_PKEY* key = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
    std::fclose(f);
    return key;
}

bool SaveContainerKey(const std::u16string& container, DWORD keySpec, bool machine, EVP_PKEY* key) {
    if (!CreateContainer(container, machine)) return false;
    std::filesystem::path file = KeyFile(container, keySpec, machine);
    std::filesystem::path tmp = file;
    tmp += ".new";
    FILE* f = std::fopen(tmp.string().c_str(), "wb");
    if (!f) return false;
    std::filesystem::permissions(tmp, std::filesystem::perms::owner_read |
                                          std::filesystem::perms::owner_write);
    bool ok = PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    ok = std::fclose(f) == 0 && ok;
    std::error_code ec;
    if (ok) std::filesystem::rename(tmp, file, ec);
    return ok && !ec;
}

} // namespace ce::crypt
