// Fake "CellCore.dll": the line's general information from profile.ini
// [Telephony] and Connection Manager's connections from [ConnMgr] and the
// associated wireless adapters (docs/device-root-phone.md).
#include "ce/net/connmgr.h"
#include "ce/net/tapi.h"
#include "ce/runtime/errors.h"
#include "platform/net/tests/fake/fake_profile.h"

#include <algorithm>

#include <arpa/inet.h>
#include <netinet/in.h>

namespace {

constexpr HRESULT kInsufficientBuffer = static_cast<HRESULT>(0x8007007A);

struct Entry {
    DWORD type = 0, subtype = 0, status = 0, signal = 0;
    std::vector<in_addr> addresses;
    std::u16string description;
};

// "Entry<n>=type,subtype,status,signal,addresses,description": addresses
// separated by blanks; an empty description has none.
std::vector<Entry> Entries() {
    std::vector<Entry> entries;
    unsigned long count = fake::Number("ConnMgr", "Entries");
    for (unsigned long n = 1; n <= count; ++n) {
        std::vector<std::string> f =
            fake::Split(fake::Text("ConnMgr", "Entry" + std::to_string(n)), ',');
        f.resize(6);
        Entry e;
        e.type = DWORD(std::strtoul(f[0].c_str(), nullptr, 0));
        e.subtype = DWORD(std::strtoul(f[1].c_str(), nullptr, 0));
        e.status = DWORD(std::strtoul(f[2].c_str(), nullptr, 0));
        e.signal = DWORD(std::strtoul(f[3].c_str(), nullptr, 0));
        for (const std::string& a : fake::Split(f[4], ' ')) {
            in_addr ip{};
            if (!a.empty() && inet_pton(AF_INET, a.c_str(), &ip) == 1) e.addresses.push_back(ip);
        }
        e.description = fake::Utf16(f[5]);
        entries.push_back(e);
    }
    // A wireless adapter associated by the Wi-Fi stand-in is a connected
    // Wi-Fi network card (docs/device-root-wifi.md).
    unsigned long adapters = fake::Number("Adapters", "Count");
    for (unsigned long n = 1; n <= adapters; ++n) {
        std::string section = "Adapter" + std::to_string(n);
        if (!fake::Number(section, "Associated")) continue;
        Entry e;
        e.type = 2;
        e.subtype = 2;
        e.status = 0x10;
        in_addr ip{};
        if (inet_pton(AF_INET, fake::Text(section, "Ip").c_str(), &ip) == 1)
            e.addresses.push_back(ip);
        e.description = fake::Utf16(fake::Text(section, "Name"));
        entries.push_back(e);
    }
    return entries;
}

size_t Align(size_t n) {
    return (n + 15) & ~size_t(15);
}

size_t EntryBytes(const Entry& e) {
    size_t bytes = Align(sizeof(CONNMGR_CONNECTION_DETAILED_STATUS));
    if (!e.description.empty()) bytes += Align((e.description.size() + 1) * 2);
    if (!e.addresses.empty())
        bytes += Align(sizeof(CONNMGR_CONNECTION_IPADDR) +
                       (e.addresses.size() - 1) * sizeof(SOCKADDR_STORAGE));
    return bytes;
}

} // namespace

extern "C" {

HRESULT SimInitialize() {
    return E_FAIL;
}
HRESULT SimGetDevCaps() {
    return E_FAIL;
}
HRESULT SimDeinitialize() {
    return E_FAIL;
}
LONG lineGetCurrentSystemType() {
    return -1;
}
LONG lineGetCurrentOperator() {
    return -1;
}
LONG lineGetEquipmentState() {
    return -1;
}
LONG lineGetGPRSClass() {
    return -1;
}

LONG lineGetGeneralInfo(HLINE, LINEGENERALINFO* info) {
    if (info->dwTotalSize < sizeof *info) return LINEERR_STRUCTURETOOSMALL;
    fake::Record r(info, sizeof *info);
    info->dwManufacturerOffset = r.AddText(u"Fake", &info->dwManufacturerSize);
    info->dwSerialNumberOffset =
        r.AddText(fake::Utf16(fake::Text("Telephony", "Imei")), &info->dwSerialNumberSize);
    info->dwSubscriberNumberOffset =
        r.AddText(fake::Utf16(fake::Text("Telephony", "Imsi")), &info->dwSubscriberNumberSize);
    r.Finish();
    return 0;
}

HRESULT ConnMgrQueryDetailedStatus(CONNMGR_CONNECTION_DETAILED_STATUS* buffer, DWORD* size) {
    std::vector<Entry> entries = Entries();
    size_t needed = 0;
    for (const Entry& e : entries)
        needed += EntryBytes(e);
    if (!buffer || *size < needed) {
        *size = DWORD(needed);
        return needed ? kInsufficientBuffer : S_OK;
    }
    auto* at = reinterpret_cast<unsigned char*>(buffer);
    CONNMGR_CONNECTION_DETAILED_STATUS* previous = nullptr;
    for (const Entry& e : entries) {
        auto* s = reinterpret_cast<CONNMGR_CONNECTION_DETAILED_STATUS*>(at);
        unsigned char* next = at + EntryBytes(e);
        *s = CONNMGR_CONNECTION_DETAILED_STATUS{};
        s->dwParams = 0x1 | 0x2 | 0x4 | 0x8;
        s->dwType = e.type;
        s->dwSubtype = e.subtype;
        s->dwConnectionStatus = e.status;
        s->dwSignalQuality = e.signal;
        at += Align(sizeof *s);
        if (!e.description.empty()) {
            s->szDescription = reinterpret_cast<WCHAR*>(at);
            std::memcpy(at, e.description.c_str(), (e.description.size() + 1) * 2);
            at += Align((e.description.size() + 1) * 2);
        }
        if (!e.addresses.empty()) {
            s->dwParams |= CONNMGRDETAILEDSTATUS_PARAM_IPADDR;
            s->pIPAddr = reinterpret_cast<CONNMGR_CONNECTION_IPADDR*>(at);
            s->pIPAddr->cIPAddr = DWORD(e.addresses.size());
            for (size_t i = 0; i < e.addresses.size(); ++i) {
                sockaddr_in a{};
                a.sin_family = AF_INET;
                a.sin_addr = e.addresses[i];
                std::memcpy(&s->pIPAddr->IPAddr[i], &a, sizeof a);
            }
        }
        if (previous) previous->pNext = s;
        previous = s;
        at = next;
    }
    *size = DWORD(needed);
    return S_OK;
}

HRESULT ConnMgrReleaseConnection(HANDLE, LONG) {
    return HRESULT(fake::Number("ConnMgr", "ReleaseResult"));
}

HRESULT ConnMgrConnectionStatus() {
    return E_NOTIMPL;
}
HRESULT ConnMgrEstablishConnectionSync() {
    return E_NOTIMPL;
}
HRESULT ConnMgrEstablishConnection() {
    return E_NOTIMPL;
}
HRESULT ConnMgrEnumDestinations() {
    return E_NOTIMPL;
}
HRESULT ConnMgrMapURL() {
    return E_NOTIMPL;
}

} // extern "C"
