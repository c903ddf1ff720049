#include "script/dm/dos_mgr.h"

CDOSMgr::CDOSMgr() {
    m_hCancel = CreateEvent(nullptr, TRUE, FALSE, nullptr);
}

CDOSMgr::~CDOSMgr() {
    if (m_hCancel) CloseHandle(m_hCancel);
    m_hCancel = nullptr;
    EndTransfer();
    m_worker.Close();
}

void CDOSMgr::EndTransfer() {
    if (!m_strTransferPath.IsEmpty()) {
        if (m_bTransferCompressed) DeleteFile(m_strTransferPath + u".tzb");
        m_strTransferPath = CString();
    }
    m_bTransferCompressed = 0;
    m_dwBlockSize = 0;
}
