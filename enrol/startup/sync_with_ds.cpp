#include "enrol/startup/sync_with_ds.h"

#include "enrol/startup/cleanup.h"
#include "enrol/script_host.h"
#include "enrol/install/sync_controller.h"

BOOL SyncWithDS() {
    static bool threadDataCleared = false;
    if (!threadDataCleared) {
        ClearThreadData();
        threadDataCleared = true;
    }
    SessionContext context;
    InitEntryPoints(context);
    InitializeCriticalSection(&context.state.lock);
    context.state.command = 0;
    context.state.stopEvent = CreateEvent(nullptr, TRUE, FALSE, nullptr);

    auto* controller = new CSyncConnectionController(&context, u"FW Device Agent");
    controller->LoadExecList();
    controller->AlwaysOnline(&context.state);
    CleanUpAfterSync();
    ClearThreadData();

    CloseHandle(context.state.stopEvent);
    g_pSessionState = nullptr;
    delete controller;
    DeleteCriticalSection(&context.state.lock);
    return TRUE;
}
