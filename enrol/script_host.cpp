#include "enrol/script_host.h"

#include "script/dm/pd.h"
#include "script/dm/remote_control_entry.h"

void ClearThreadData() {
    g_PD.Cleanup();
}

void InitEntryPoints(SessionContext& context) {
    InitEntryPoints(context.entryPoints);
}
