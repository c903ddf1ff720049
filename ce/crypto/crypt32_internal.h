// Shared inside the certificate, key and TLS stand-ins.
#pragma once

#include "ce/crypto/crypt32.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ce::crypt {

using Bytes = std::vector<BYTE>;

struct Store;

// One certificate in one store. The context the platform hands out is the
// first member, so a PCCERT_CONTEXT leads back to its entry.
struct Entry {
    CERT_CONTEXT ctx{};
    CERT_INFO info{};
    Bytes der, serialLE, issuer, subject;
    X509* x509 = nullptr;
    std::map<DWORD, Bytes> props;
    Store* store = nullptr;
    ~Entry();
};

// Contexts keep their store alive: each context handed out holds one
// reference, as does each open handle. Deleted entries stay allocated until
// the store goes, so a caller's stale pointer never dangles.
struct Store {
    std::recursive_mutex lock;
    std::atomic<long> refs{1};
    std::filesystem::path file; // empty for a memory store
    std::vector<std::unique_ptr<Entry>> entries;
    std::vector<std::unique_ptr<Entry>> retired;
};

void SetError(HRESULT hr);

Store* StoreOf(HCERTSTORE handle); // null (E_INVALIDARG set) for a stale handle
Entry* EntryOf(PCCERT_CONTEXT context);
void AddRef(Store* store);
void Release(Store* store);
Store* NewMemoryStore();

// Parses DER; null for anything that is not one certificate.
std::unique_ptr<Entry> MakeEntry(const BYTE* der, size_t length);
// Adds under the disposition; returns the entry in the store (referenced
// when out is wanted) or null with the last error set.
Entry* AddEntry(Store* store, std::unique_ptr<Entry> entry, DWORD disposition);
// Writes a system store's file after a change.
void Persist(Store* store);
// Opens the system store of a location without a handle's reference counted
// by the caller (used by the chain engine).
Store* OpenSystemStore(DWORD location, std::u16string_view name);

// Names.
std::u16string SimpleDisplayName(const X509_NAME* name);
std::u16string SubjectSearchText(const X509_NAME* name);

// Key-provider information as kept in a property.
struct KeyProvInfo {
    std::u16string container, provider;
    DWORD provType = 1, flags = 0, keySpec = 1;
};
Bytes SerializeProvInfo(const KeyProvInfo& info);
bool ParseProvInfo(const Bytes& data, KeyProvInfo& info);
bool ProvInfoOf(PCCERT_CONTEXT context, KeyProvInfo& info);

// Key containers in the device root. A container's folder, named by the hex of
// its lower-cased name (it need not exist yet).
std::filesystem::path ContainerFolder(const std::u16string& container, bool machine);
EVP_PKEY* LoadContainerKey(const std::u16string& container, DWORD keySpec, bool machine);
bool SaveContainerKey(const std::u16string& container, DWORD keySpec, bool machine, EVP_PKEY* key);
bool CreateContainer(const std::u16string& container, bool machine);

// The private key of a certificate through its key-provider property; null
// when it has none.
EVP_PKEY* PrivateKeyOf(PCCERT_CONTEXT context);

// The device's current time, as seconds since 1970.
long long DeviceNow();

} // namespace ce::crypt
