// The pass steps that the connection, message and install layers provide.
// Until they exist a pass cannot connect, so it only logs its attempt.
#include "enrol/sync_controller.h"

#include "platform/log.h"

void CSyncConnectionController::LoadExecList() {}

BOOL CSyncConnectionController::ConnectToDS() {
    LogError(u"SCC::Connect: Failed to connect to servers");
    return FALSE;
}

void CSyncConnectionController::UploadLogQueue() {}

int CSyncConnectionController::SendInstallReport(BOOL) {
    return 0;
}

BOOL CSyncConnectionController::SendDeviceInfo() {
    return FALSE;
}

int CSyncConnectionController::PumpMessages() {
    return 0;
}

void CSyncConnectionController::CloseConnection() {}
