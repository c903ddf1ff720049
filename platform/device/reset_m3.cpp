// The M3 reset classes: the wipe through CEDDK's mapped control words, and
// the M3 Orange's system library.
#include "platform/device/reset_class.h"

#include "platform/device/reset_trace.h"
#include "platform/log.h"

namespace {

using MapIoSpaceFn = PVOID (*)(PHYSICAL_ADDRESS address, ULONG size, BOOLEAN cached);
using SystemCleanbootFn = BOOL (*)(int clean);
using SystemRebootFn = BOOL (*)();

// The boot loader's control block: a magic word and the wipe flags it reads
// at the next start.
constexpr LONGLONG kBootControlAddress = 0xA01FF000;
constexpr ULONG kBootControlSize = 128;
constexpr size_t kMagicOffset = 80;
constexpr size_t kWipeOffset = 84;
constexpr size_t kRequestOffset = 76;
constexpr DWORD kMagic = 0x87654321;

void WriteWord(PVOID block, size_t offset, DWORD value) {
    *reinterpret_cast<volatile DWORD*>(static_cast<BYTE*>(block) + offset) = value;
}

} // namespace

M3DeviceSpecific::M3DeviceSpecific() : DefaultDeviceSpecific(u"CEDDK.DLL") {
    ResetTrace trace(u"Reset :M3DeviceSpecific", 0);
}

bool M3DeviceSpecific::WipeReset() {
    return WipeM3Device();
}

bool M3DeviceSpecific::WipeM3Device() {
    auto mapIoSpace = m_bLoaded ? reinterpret_cast<MapIoSpaceFn>(Lookup(u"MmMapIoSpace")) : nullptr;
    if (!mapIoSpace) {
        LogError(u"WipeM3Device: MmMapIoSpace not found");
        return false;
    }
    PHYSICAL_ADDRESS address{};
    address.QuadPart = kBootControlAddress;
    PVOID block = mapIoSpace(address, kBootControlSize, FALSE);
    if (!block) {
        LogError(u"WipeM3Device: MmMapIoSpace failed");
        return false;
    }
    WriteWord(block, kMagicOffset, kMagic);
    WriteWord(block, kWipeOffset, 1);
    WriteWord(block, kRequestOffset, 1);
    SoftReset();
    return true;
}

M3OrangeSpecific::M3OrangeSpecific() : DefaultDeviceSpecific(u"System.dll") {
    ResetTrace trace(u"Reset :M3OrangeSpecific", 0);
}

bool M3OrangeSpecific::SoftReset() {
    ResetTrace trace(u"Reset :M3OrangeSpecific::SoftReset", SoftResetType);
    return SystemReset(0, SoftResetType);
}

bool M3OrangeSpecific::HardReset() {
    ResetTrace trace(u"Reset :M3OrangeSpecific::HardReset", HardResetType);
    return SystemReset(1, HardResetType);
}

bool M3OrangeSpecific::WipeReset() {
    ResetTrace trace(u"Reset :M3OrangeSpecific::WipeReset", WipeResetType);
    return SystemReset(1, WipeResetType);
}

// Some models keep the library on the flash disk, outside the search path.
bool M3OrangeSpecific::SystemReset(int clean, int resetType) {
    if (!m_hLibrary) {
        m_hLibrary = LoadLibrary(u"\\Flash Disk\\System.dll");
        if (!m_hLibrary) return false;
    }
    auto cleanboot = reinterpret_cast<SystemCleanbootFn>(Lookup(u"SYSTEM_Cleanboot"));
    auto reboot = reinterpret_cast<SystemRebootFn>(Lookup(u"SYSTEM_Reboot"));
    if (!cleanboot) {
        ResetTracePair(u"Reset :Can not find SYSTEM_Cleanboot", resetType);
        return false;
    }
    if (!reboot) {
        ResetTracePair(u"Reset :Can not find SYSTEM_Reboot", resetType);
        return false;
    }
    cleanboot(clean);
    reboot();
    return true;
}
