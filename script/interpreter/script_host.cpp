#include "script/interpreter/script_host.h"

#include "script/dm_client/dm_codes.h"
#include "script/interpreter/pkcmd.h"

void CScriptHost::Reset(DWORD line, BOOL hard) {
    if (m_pOwner) {
        m_pOwner->OnReset(line, hard);
        m_pOwner->SetContinueLine(line);
    }
    if (m_pChannel)
        m_pChannel->SendCommand(hard ? DMCode::HardReset : DMCode::SoftReset, nullptr, 0);
    Sleep(150);
}

bool CScriptHost::FilterCommand(const std::u16string& word, DWORD) {
    if (m_pOwner && word == u"writeprivateprofstring") m_pOwner->m_dwChanged |= 0x3;
    return true;
}
