#include "ce/device/adapters.h"
#include "ce/device/facts.h"
#include "ce/device/io.h"
#include "ce/device/root.h"
#include "ce/runtime/errors.h"
#include "ce/files/files.h"
#include "ce/net/ndis.h"
#include "ce/runtime/text.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <sstream>

namespace {

BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

std::vector<std::string> Split(const std::string& text, char by) {
    std::vector<std::string> parts;
    std::stringstream in(text);
    std::string part;
    while (std::getline(in, part, by))
        parts.push_back(part);
    return parts;
}

NDIS_802_11_SSID Ssid(const std::string& text) {
    NDIS_802_11_SSID s{};
    s.SsidLength = ULONG(std::min<size_t>(text.size(), 32));
    std::memcpy(s.Ssid, text.data(), s.SsidLength);
    return s;
}

// The answer to one OID for the adapter of a profile section; nothing when
// the adapter does not answer it.
std::optional<std::vector<BYTE>> Answer(const std::string& section, DWORD oid) {
    auto number = [&](const char* key) -> std::optional<std::vector<BYTE>> {
        if (!ce::ProfileHas(section, key)) return std::nullopt;
        LONG v = LONG(ce::ProfileGetInt(section, key, 0));
        std::vector<BYTE> out(4);
        std::memcpy(out.data(), &v, 4);
        return out;
    };
    auto bytes = [](const void* p, size_t n) {
        auto* b = static_cast<const BYTE*>(p);
        return std::vector<BYTE>(b, b + n);
    };
    bool wireless = ce::ProfileGetInt(section, "Wireless", 0) != 0;
    switch (oid) {
    case OID_GEN_PHYSICAL_MEDIUM:
        return number("PhysicalMedium");
    case OID_GEN_MEDIA_IN_USE:
        return number("MediaInUse");
    case OID_WWAN_PROBE:
        if (!ce::ProfileGetInt(section, "Wwan", 0)) return std::nullopt;
        return std::vector<BYTE>(4, 0);
    case OID_802_11_NETWORK_TYPES_SUPPORTED: {
        if (!wireless) return std::nullopt;
        NDIS_802_11_NETWORK_TYPE_LIST list{1, {1}};
        return bytes(&list, sizeof list);
    }
    case OID_802_11_SSID: {
        if (!wireless) return std::nullopt;
        NDIS_802_11_SSID s = Ssid(ce::ProfileGet(section, "Ssid"));
        if (ce::ProfileHas(section, "SsidLength"))
            s.SsidLength = ULONG(ce::ProfileGetInt(section, "SsidLength", 0));
        return bytes(&s, sizeof s);
    }
    case OID_802_11_BSSID: {
        if (!wireless) return std::nullopt;
        auto mac = ce::ParseHexBytes(ce::ProfileGet(section, "Bssid"));
        if (!mac || mac->size() != 6) return std::nullopt;
        return mac;
    }
    case OID_802_11_RSSI:
        return wireless ? number("Rssi") : std::nullopt;
    case OID_802_11_BSSID_LIST: {
        if (!wireless) return std::nullopt;
        // "bssid/rssi/ssid/privacy|..."
        std::vector<std::string> entries = Split(ce::ProfileGet(section, "BssidList"), '|');
        std::vector<BYTE> out(4);
        ULONG count = 0;
        for (const std::string& e : entries) {
            std::vector<std::string> f = Split(e, '/');
            if (f.size() < 2) continue;
            NDIS_WLAN_BSSID b{};
            b.Length = sizeof b;
            auto mac = ce::ParseHexBytes(f[0]);
            if (mac && mac->size() == 6) std::memcpy(b.MacAddress, mac->data(), 6);
            b.Rssi = LONG(std::strtol(f[1].c_str(), nullptr, 0));
            b.Ssid = Ssid(f.size() > 2 ? f[2] : "");
            b.Privacy = f.size() > 3 ? ULONG(std::strtoul(f[3].c_str(), nullptr, 0)) : 0;
            b.InfrastructureMode = 1;
            std::vector<BYTE> raw = bytes(&b, sizeof b);
            out.insert(out.end(), raw.begin(), raw.end());
            ++count;
        }
        std::memcpy(out.data(), &count, 4);
        return out;
    }
    default:
        return std::nullopt;
    }
}

class NdisDriver : public ce::IoControlDevice {
  public:
    BOOL IoControl(DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize,
                   LPDWORD returned) override {
        if (code != IOCTL_NDISUIO_QUERY_OID_VALUE) return Fail(ERROR_INVALID_FUNCTION);
        if (!in || inSize < kNdisQueryHeader || !out || outSize < kNdisQueryHeader)
            return Fail(ERROR_INVALID_PARAMETER);
        NDISUIO_QUERY_OID query{};
        std::memcpy(&query, in, kNdisQueryHeader);
        std::string name =
            query.ptcDeviceName ? ce::Utf16ToUtf8(ce::View(query.ptcDeviceName)) : std::string();
        std::string section = ce::AdapterSectionByName(name);
        if (name.empty() || section.empty()) return Fail(ERROR_FILE_NOT_FOUND);
        auto answer = Answer(section, query.Oid);
        if (!answer) return Fail(ERROR_NOT_SUPPORTED);
        if (outSize - kNdisQueryHeader < answer->size()) return Fail(ERROR_INSUFFICIENT_BUFFER);
        auto* o = static_cast<BYTE*>(out);
        if (o != in) std::memcpy(o, &query, kNdisQueryHeader);
        std::memcpy(o + kNdisQueryHeader, answer->data(), answer->size());
        if (returned) *returned = kNdisQueryHeader + DWORD(answer->size());
        return TRUE;
    }
};

} // namespace

namespace ce {

bool RegisterNdisDriver() {
    static const bool once = [] {
        RegisterDeviceFile(u"UIO1:",
                           [](DWORD, DWORD, DWORD& error) -> std::shared_ptr<KernelObject> {
                               if (ProfileGetInt("Adapters", "NdisDriver", 1) == 0) {
                                   error = ERROR_FILE_NOT_FOUND;
                                   return nullptr;
                               }
                               return std::make_shared<NdisDriver>();
                           });
        return IpHelperRegistered();
    }();
    return once;
}

} // namespace ce
