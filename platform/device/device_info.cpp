#include "platform/device/device_info.h"

#include "platform/log.h"
#include "platform/reg.h"

#include <cstring>

namespace {

CString QueryText(UINT action) {
    WCHAR buffer[260];
    std::memset(buffer, 0, sizeof(buffer));
    SystemParametersInfo(action, 260, buffer, 0);
    buffer[259] = 0;
    return CString(buffer);
}

} // namespace

void GetDeviceInformation(DeviceInfo& info) {
    info.Oem = QueryText(SPI_GETOEMINFO);
    info.Platform = QueryText(SPI_GETPLATFORMTYPE);
    CReg key;
    if (key.Open(u"Platform", KEY_READ) == ERROR_SUCCESS) key.QueryStringValue(u"Name", info.Name);
    LogEvent(u"GetDeviceInformation: GetPlatformInfo=[%s] Platform=[%s] Name=[%s]",
             static_cast<LPCWSTR>(info.Oem), static_cast<LPCWSTR>(info.Platform),
             static_cast<LPCWSTR>(info.Name));
}
