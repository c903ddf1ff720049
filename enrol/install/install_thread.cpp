// The install thread: started when the last package file has arrived, it
// processes "master.ini" of the temp folder and reports the results.
#include "enrol/install/sync_controller.h"

#include "platform/log.h"

#include <algorithm>

BOOL CSyncConnectionController::StartPackageInstall() {
    return ProcessAllWrapper();
}

BOOL CSyncConnectionController::ProcessAllWrapper() {
    LogDebug(u"[%s] started", u"CSyncConnectionController::ProcessAllWrapper");
    CloseTransfer();
    auto ended = [](HANDLE thread) {
        if (WaitForSingleObject(thread, 0) == WAIT_TIMEOUT) return false;
        CloseHandle(thread);
        return true;
    };
    m_installThreads.erase(std::remove_if(m_installThreads.begin(), m_installThreads.end(), ended),
                           m_installThreads.end());
    HANDLE thread = CreateThread(nullptr, 0, ProcessAllThread, this, 0, nullptr);
    if (!thread) return FALSE;
    m_installThreads.push_back(thread);
    return TRUE;
}

DWORD CSyncConnectionController::ProcessAllThread(LPVOID controller) {
    auto* self = static_cast<CSyncConnectionController*>(controller);
    HANDLE mutex = CreateMutex(nullptr, FALSE, u"BEXA.FW.SYNC.INSTALL");
    if (mutex) WaitForSingleObject(mutex, INFINITE);
    self->ProcessAll(self->m_strTempDir);
    if (mutex) {
        ReleaseMutex(mutex);
        CloseHandle(mutex);
    }
    return DWORD(self->SendInstallReport(FALSE));
}

bool CSyncConnectionController::InstallRunning() const {
    if (InstallState() == kInstallProcessing) return true;
    for (HANDLE thread : m_installThreads)
        if (WaitForSingleObject(thread, 0) == WAIT_TIMEOUT) return true;
    return false;
}

void CSyncConnectionController::WaitForInstallThreads() {
    for (HANDLE thread : m_installThreads) {
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
    }
    m_installThreads.clear();
}
