#include "ce/device/reset.h"

#include "ce/device/root.h"
#include "ce/files/files.h"
#include "ce/device/io.h"
#include "ce/modules/modules.h"
#include "ce/runtime/errors.h"
#include "ce/runtime/text.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace ce {

namespace {

// The volume control that marks the object store for wiping at the next
// restart.
constexpr DWORD kVolumeWipeControl = 0x00071C80;

std::string Hex8(DWORD v) {
    char text[16];
    std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(v));
    return text;
}

std::string Lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

struct ResetControl {
    DWORD code;
    ResetDefault fallback;
};

// IOCTL_HAL_REBOOT; the makers' hard reset, restart selector and wipe.
constexpr ResetControl kResetControls[] = {
    {IOCTL_HAL_REBOOT, ResetDefault::Restart},
    {0x010125CC, ResetDefault::Restart},
    {0x0101280C, ResetDefault::Succeed},
    {0x010125D4, ResetDefault::Restart},
};

const ResetControl* FindControl(DWORD code) {
    for (const ResetControl& c : kResetControls)
        if (c.code == code) return &c;
    return nullptr;
}

class VolumeDevice : public IoControlDevice {
  public:
    BOOL IoControl(DWORD code, LPVOID, DWORD, LPVOID, DWORD, LPDWORD) override {
        std::string request = "DeviceIoControl \\VOL: 0x" + Hex8(code);
        if (code != kVolumeWipeControl) {
            JournalWrite(request + ": error " + std::to_string(ERROR_INVALID_FUNCTION));
            SetLastError(ERROR_INVALID_FUNCTION);
            return FALSE;
        }
        return RecordResetRequest("VOL." + Hex8(code), request, ResetDefault::Succeed);
    }
};

} // namespace

void RestartDevice(std::string_view cause) {
    JournalWrite(std::string(cause) + ": restart");
    std::fflush(nullptr);
    std::_Exit(kDeviceRestartExitCode);
}

BOOL RecordResetRequest(std::string_view key, std::string_view request, ResetDefault fallback) {
    std::string answer = Lower(ProfileGet("Reset", key));
    bool restart = answer.empty() ? fallback == ResetDefault::Restart : answer == "restart";
    if (restart) RestartDevice(request);
    DWORD error = ERROR_SUCCESS;
    if (!answer.empty() && answer != "ok") {
        char* end = nullptr;
        unsigned long n = std::strtoul(answer.c_str(), &end, 0);
        error = end && *end == 0 && n != 0 ? static_cast<DWORD>(n) : ERROR_GEN_FAILURE;
    }
    JournalWrite(std::string(request) +
                 (error == ERROR_SUCCESS ? ": ok" : ": error " + std::to_string(error)));
    if (error == ERROR_SUCCESS) return TRUE;
    SetLastError(error);
    return FALSE;
}

bool IsResetControl(DWORD code) {
    return FindControl(code) != nullptr;
}

BOOL ResetKernelControl(DWORD code, LPCVOID in, DWORD inSize) {
    const ResetControl* control = FindControl(code);
    if (!control) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    std::string request = "KernelIoControl 0x" + Hex8(code);
    if (in && inSize) {
        request += " in";
        const auto* bytes = static_cast<const BYTE*>(in);
        for (DWORD i = 0; i < inSize && i < 64; ++i) {
            char b[4];
            std::snprintf(b, sizeof b, " %02X", bytes[i]);
            request += b;
        }
    }
    return RecordResetRequest("KernelIoControl." + Hex8(code), request, control->fallback);
}

} // namespace ce

DWORD SetSystemPowerState(LPCWSTR state, DWORD flags, DWORD options) {
    std::string name = state ? ce::Utf16ToUtf8(ce::View(state)) : std::string();
    std::string request = "SetSystemPowerState " +
                          (state ? "\"" + name + "\"" : std::string("null")) + " 0x" +
                          ce::Hex8(flags) + " 0x" + ce::Hex8(options);
    std::string lower = ce::Lower(name);
    bool restarts = state ? lower == "reboot" || lower == "coldreboot" || lower == "resetcold"
                          : (flags & (POWER_STATE_RESET | POWER_STATE_OFF)) != 0;
    std::string key = "SetSystemPowerState." + (state ? lower : ce::Hex8(flags));
    if (ce::RecordResetRequest(key, request,
                               restarts ? ce::ResetDefault::Restart : ce::ResetDefault::Succeed))
        return ERROR_SUCCESS;
    return GetLastError();
}

BOOL CleanBootRequest() {
    return ce::RecordResetRequest("CleanBoot", "CleanBoot (COREDLL #615)",
                                  ce::ResetDefault::Succeed);
}

namespace ce {
const bool g_resetExportsRegistered = [] {
    RegisterBuiltinExport(u"COREDLL.DLL", u"SetSystemPowerState",
                          reinterpret_cast<FARPROC>(&SetSystemPowerState));
    RegisterBuiltinExport(u"COREDLL.DLL", WORD(615), reinterpret_cast<FARPROC>(&CleanBootRequest));
    RegisterDeviceFile(u"\\VOL:", [](DWORD, DWORD, DWORD& error) -> std::shared_ptr<KernelObject> {
        // [Reset] VOL.Open=<error> makes the volume refuse to open.
        long long refused = ProfileGetInt("Reset", "VOL.Open", 0);
        if (refused != 0) {
            error = static_cast<DWORD>(refused);
            return nullptr;
        }
        return std::make_shared<VolumeDevice>();
    });
    return true;
}();
} // namespace ce
