#include "platform/device/reset_class.h"

#include "platform/device/reset_trace.h"
#include "platform/log.h"

namespace {

// The volume control that marks the object store for wiping.
constexpr DWORD kVolumeWipeControl = 0x00071C80;
constexpr WORD kCleanBootOrdinal = 615;

using CleanBootFn = BOOL (*)();

} // namespace

void RequestCleanBoot() {
    HMODULE core = LoadLibrary(u"COREDLL.DLL");
    auto cleanBoot =
        reinterpret_cast<CleanBootFn>(GetProcAddress(core, MAKEINTRESOURCE(kCleanBootOrdinal)));
    if (cleanBoot) cleanBoot();
    if (core) FreeLibrary(core);
}

bool UnsuportedDeviceSpecific::Reset(int) {
    return true;
}

DefaultDeviceSpecific::DefaultDeviceSpecific(LPCWSTR library) {
    ResetTrace trace(u"Reset :DefaultDeviceSpecific", 0);
    if (library && *library) {
        m_hLibrary = LoadLibrary(library);
        if (!m_hLibrary) {
            m_bLoaded = false;
            LogError(u"DefaultDeviceSpecific::DefaultDeviceSpecific Cannot load library [%s]",
                     library);
        }
    }
}

DefaultDeviceSpecific::~DefaultDeviceSpecific() {
    if (m_hLibrary) {
        FreeLibrary(m_hLibrary);
        // The device is going down: give it the time before the caller goes on.
        Sleep(5000);
    }
}

bool DefaultDeviceSpecific::Reset(int resetType) {
    switch (resetType) {
    case SoftResetType:
        return SoftReset();
    case HardResetType:
        return HardReset();
    case WipeResetType:
        return WipeReset();
    default:
        return false;
    }
}

bool DefaultDeviceSpecific::SoftReset() {
    return KernelIoControl(IOCTL_HAL_REBOOT, nullptr, 0, nullptr, 0, nullptr) != FALSE;
}

bool DefaultDeviceSpecific::HardReset() {
    RequestCleanBoot();
    return SoftReset();
}

bool DefaultDeviceSpecific::WipeReset() {
    HANDLE volume =
        CreateFile(u"\\VOL:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (volume == INVALID_HANDLE_VALUE) {
        LogError(u"WM5DeviceSpecific::WipeReset CreateFile[\\VOL:] failed. ErrorCode [%d]",
                 GetLastError());
        return false;
    }
    if (DeviceIoControl(volume, kVolumeWipeControl, nullptr, 0, nullptr, 0, nullptr, nullptr)) {
        CloseHandle(volume);
        return SoftReset();
    }
    LogError(u"WM5DeviceSpecific::WipeReset DeviceIoControl failed. ErrorCode [%d]",
             GetLastError());
    CloseHandle(volume);
    return HardReset();
}
