#include "ce/net/iphlpapi.h"

#include "ce/device/adapters.h"
#include "ce/runtime/errors.h"
#include "ce/modules/modules.h"

#include <algorithm>
#include <cstring>

namespace {

void CopyText(char* to, size_t room, const std::string& text) {
    size_t n = std::min(text.size(), room - 1);
    std::memcpy(to, text.data(), n);
    to[n] = 0;
}

DWORD StandInGetAdaptersInfo(PIP_ADAPTER_INFO adapters, ULONG* size) {
    if (!size) return ERROR_INVALID_PARAMETER;
    std::vector<ce::DeviceAdapter> list = ce::DeviceAdapters();
    if (list.empty()) return ERROR_NO_DATA;
    ULONG needed = ULONG(list.size() * sizeof(IP_ADAPTER_INFO));
    if (!adapters || *size < needed) {
        *size = needed;
        return ERROR_BUFFER_OVERFLOW;
    }
    std::memset(adapters, 0, needed);
    for (size_t i = 0; i < list.size(); ++i) {
        const ce::DeviceAdapter& a = list[i];
        IP_ADAPTER_INFO& r = adapters[i];
        r.Next = i + 1 < list.size() ? &adapters[i + 1] : nullptr;
        r.ComboIndex = a.index;
        CopyText(r.AdapterName, sizeof r.AdapterName, a.name);
        CopyText(r.Description, sizeof r.Description, a.description);
        r.AddressLength = UINT(a.mac.size());
        std::copy(a.mac.begin(), a.mac.end(), r.Address);
        r.Index = a.index;
        r.Type = a.type;
        r.DhcpEnabled = a.dhcp;
        CopyText(r.IpAddressList.IpAddress.String, 16, a.ip);
        CopyText(r.IpAddressList.IpMask.String, 16, a.mask);
        CopyText(r.GatewayList.IpAddress.String, 16, a.gateway);
        r.CurrentIpAddress = &r.IpAddressList;
    }
    *size = needed;
    return ERROR_SUCCESS;
}

DWORD StandInGetNumberOfInterfaces(DWORD* count) {
    if (!count) return ERROR_INVALID_PARAMETER;
    *count = DWORD(ce::DeviceAdapters().size());
    return ERROR_SUCCESS;
}

DWORD StandInGetInterfaceInfo(void*, ULONG*) {
    return ERROR_NOT_SUPPORTED;
}

DWORD StandInIpReleaseAddress(void*) {
    return ERROR_NOT_SUPPORTED;
}

template <class F> FARPROC Proc(F f) {
    return reinterpret_cast<FARPROC>(f);
}

const bool kRegistered = [] {
    ce::RegisterBuiltinExport(u"iphlpapi.dll", u"GetAdaptersInfo", Proc(&StandInGetAdaptersInfo));
    ce::RegisterBuiltinExport(u"iphlpapi.dll", u"GetNumberOfInterfaces",
                              Proc(&StandInGetNumberOfInterfaces));
    ce::RegisterBuiltinExport(u"iphlpapi.dll", u"GetInterfaceInfo", Proc(&StandInGetInterfaceInfo));
    ce::RegisterBuiltinExport(u"iphlpapi.dll", u"IpReleaseAddress", Proc(&StandInIpReleaseAddress));
    return true;
}();

} // namespace

namespace ce {
// Referenced by the NDIS driver, so that whoever opens the driver also links
// IP Helper's registrations.
bool IpHelperRegistered() {
    return kRegistered;
}
} // namespace ce
