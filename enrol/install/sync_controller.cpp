#include "enrol/install/sync_controller.h"

#include "enrol/script_host.h"
#include "platform/device/device_id.h"
#include "platform/files.h"

SessionState* g_pSessionState = nullptr;
CSyncConnectionController* g_pSyncController = nullptr;

CSyncConnectionController::CSyncConnectionController(SessionContext* context, LPCWSTR name)
    : CInstallController(context), m_pContext(context), m_strName(name), m_conn(name) {
    m_strTempDir = CString(InstallDir()) + u"\\temp";
    CDeviceID device;
    if (!device.Load() && device.DeviceIDType != 5) device.GenerateID();
    m_strDeviceID = device.DeviceID;
    InitializeCriticalSection(&m_csController);
    CreateDirectory(m_strTempDir, FALSE);
}

CSyncConnectionController::~CSyncConnectionController() {
    // The install threads use the controller and its connection.
    WaitForInstallThreads();
    // The discovery thread reads the controller: it must end first.
    if (m_hBroadcastThread) {
        InterlockedExchange(&m_lBroadcastStop, 1);
        WaitForSingleObject(m_hBroadcastThread, INFINITE);
        CloseHandle(m_hBroadcastThread);
    }
    DeleteCriticalSection(&m_csController);
    CloseConnection();
}
