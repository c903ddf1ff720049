#include "enrol/script_host.h"

// The DM handlers' per-thread-data store fills this; no handler runs, so no
// thread holds data.
void ClearThreadData() {}

// The DM command server fills the table; no caller takes an entry point, so
// all three stay null.
void InitEntryPoints(SessionContext&) {}

// The script host fills this from the application key's "InstallDir"; the
// answer is the agent folder of a plain device.
CString ScriptHostInstallDir() {
    return CString(u"\\IPSM");
}
