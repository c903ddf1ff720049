#include "ce/device/reset.h"

#include "ce/device/root.h"
#include "ce/runtime/errors.h"

#include <atomic>
#include <unistd.h>

namespace {

std::atomic<bool> g_cleanReboot{false};

} // namespace

void SetCleanRebootFlag() {
    g_cleanReboot = true;
    ce::JournalWrite("SetCleanRebootFlag");
}

namespace ce {

BOOL RecordReboot() {
    if (ProfileGetInt("Reset", "Fail", 0) != 0) {
        JournalWrite("Reset refused");
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    JournalWrite(g_cleanReboot ? "Reset hard" : "Reset soft");
    ::_exit(kResetExitStatus);
}

} // namespace ce
