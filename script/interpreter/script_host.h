// CScriptHost: what connects the interpreter to the outside: the DM channel,
// the owner of the run, resets and the command filter.
#pragma once

#include "script/stream/pc_local_session.h"

class PkCmd;

class CScriptHost {
  public:
    CScriptHost() = default;
    virtual ~CScriptHost() = default;
    CScriptHost(const CScriptHost&) = delete;
    CScriptHost& operator=(const CScriptHost&) = delete;

    virtual CPCLocalSession* Channel() { return m_pChannel; }
    virtual void OutputNotify() {}
    virtual int ConfirmOverwrite(LPCWSTR) { return 'Y'; }
    // Lets the owner store the resume line, sends PC command 24 (hard) or 23
    // without waiting, and sleeps 150 ms.
    virtual void Reset(DWORD line, BOOL hard);
    virtual void Exit() {}
    virtual void AfterSoftReset() {}
    // "writeprivateprofstring" marks the owner's configuration as changed.
    // Every command is allowed.
    virtual bool FilterCommand(const std::u16string& word, DWORD line);

    CPCLocalSession* m_pChannel = nullptr;
    PkCmd* m_pOwner = nullptr;
};
