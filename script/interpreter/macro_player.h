// CMacroPlayer: runs one script file or command text on a play thread of its
// own, to its end or for at most kPlayLimitMs.
#pragma once

#include "script/interpreter/cmd.h"
#include "script/interpreter/script_host.h"
#include "script/interpreter/script_thread.h"

constexpr DWORD kPlayLimitMs = 300000;

class CMacroPlayer {
  public:
    explicit CMacroPlayer(CPCLocalSession* channel);
    virtual ~CMacroPlayer();
    CMacroPlayer(const CMacroPlayer&) = delete;
    CMacroPlayer& operator=(const CMacroPlayer&) = delete;

    // True when the script ran to its end (or stopped itself). A script still
    // running after kPlayLimitMs is stopped, logged as an error and reported
    // as not completed; its output never reaches reply afterwards.
    bool Play(LPCWSTR path, LPCWSTR text, BOOL resume, PkCmd* owner, MB* reply);

    CScriptHost m_host;
    CCmd m_cmd;
    CScriptThread m_runner;
    CPCLocalSession* m_pChannel;

  private:
    MB m_reply; // the runner's, copied to the caller's buffer when it ends
};
