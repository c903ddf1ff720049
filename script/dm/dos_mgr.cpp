#include "script/dm/dos_mgr.h"

CDOSMgr::CDOSMgr() {
    m_hCancel = CreateEvent(nullptr, TRUE, FALSE, nullptr);
}

CDOSMgr::~CDOSMgr() {
    if (m_hCancel) CloseHandle(m_hCancel);
    m_hCancel = nullptr;
    EndTransfer();
    m_worker.Close();
    for (auto& kept : m_processes)
        CloseHandle(kept.second);
}

void CDOSMgr::KeepProcess(DWORD processId, HANDLE process) {
    CloseProcess(processId);
    m_processes[processId] = process;
}

HANDLE CDOSMgr::KeptProcess(DWORD processId) const {
    auto it = m_processes.find(processId);
    return it == m_processes.end() ? nullptr : it->second;
}

void CDOSMgr::CloseProcess(DWORD processId) {
    auto it = m_processes.find(processId);
    if (it == m_processes.end()) return;
    CloseHandle(it->second);
    m_processes.erase(it);
}

void CDOSMgr::EndTransfer() {
    if (!m_strTransferPath.IsEmpty()) {
        if (m_bTransferCompressed) DeleteFile(m_strTransferPath + u".tzb");
        m_strTransferPath = CString();
    }
    m_bTransferCompressed = 0;
    m_dwBlockSize = 0;
}
