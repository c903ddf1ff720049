#include "script/dm/dos_mgr.h"

CDOSMgr::CDOSMgr() {
    InitializeCriticalSection(&m_processLock);
    m_hCancel = CreateEvent(nullptr, TRUE, FALSE, nullptr);
}

CDOSMgr::~CDOSMgr() {
    if (m_hCancel) CloseHandle(m_hCancel);
    m_hCancel = nullptr;
    EndTransfer();
    m_worker.Close();
    for (auto& kept : m_processes)
        CloseHandle(kept.second);
    DeleteCriticalSection(&m_processLock);
}

void CDOSMgr::KeepProcess(DWORD processId, HANDLE process) {
    EnterCriticalSection(&m_processLock);
    HANDLE& slot = m_processes[processId];
    if (slot) CloseHandle(slot);
    slot = process;
    LeaveCriticalSection(&m_processLock);
}

HANDLE CDOSMgr::KeptProcess(DWORD processId) const {
    EnterCriticalSection(&m_processLock);
    auto it = m_processes.find(processId);
    HANDLE h = it == m_processes.end() ? nullptr : it->second;
    LeaveCriticalSection(&m_processLock);
    return h;
}

void CDOSMgr::CloseProcess(DWORD processId) {
    EnterCriticalSection(&m_processLock);
    auto it = m_processes.find(processId);
    if (it != m_processes.end()) {
        CloseHandle(it->second);
        m_processes.erase(it);
    }
    LeaveCriticalSection(&m_processLock);
}

void CDOSMgr::EndTransfer() {
    if (!m_strTransferPath.IsEmpty()) {
        if (m_bTransferCompressed) DeleteFile(m_strTransferPath + u".tzb");
        m_strTransferPath = CString();
    }
    m_bTransferCompressed = 0;
    m_dwBlockSize = 0;
}
