#include "platform/device/windows_folder.h"

// The shell's special-folder lookup is not part of this library yet; until it
// is, the shell's own fallback stands.
CString DeviceWindowsFolder() {
    return CString(u"\\windows");
}
