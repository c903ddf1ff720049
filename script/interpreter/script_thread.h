// CScriptThread: the runner. On its own thread it hands the script's lines
// to the interpreter, follows goto, waits for sleeps and retries, and drains
// the output queue into the reply buffer (length-counted UTF-16) or into the
// log, until the lines run out, a line stops the script or it is told to stop.
#pragma once

#include "comm/wire/message_buffer.h"
#include "platform/config/text_lines.h"
#include "script/interpreter/cmd.h"

#include <atomic>

constexpr DWORD kScriptRunning = 0;
constexpr DWORD kScriptPaused = 1;
constexpr DWORD kScriptStopping = 2;
constexpr DWORD kScriptStopped = 3;

class CScriptThread {
  public:
    CScriptThread() = default;
    virtual ~CScriptThread() { Terminate(); }
    CScriptThread(const CScriptThread&) = delete;
    CScriptThread& operator=(const CScriptThread&) = delete;

    static DWORD ThreadProc(LPVOID runner);
    void Run();
    // True while the script has more to do; delay := the wait before the next
    // pass.
    bool RunLines(DWORD* delay);
    // Stops the thread: signal, up to 20000 ms, then kill. Always true.
    bool Terminate();

    CCmd* m_pCmd = nullptr;
    CTextLines m_lines;
    std::u16string m_strLine;
    // Written by Terminate() on the caller's thread while the runner reads
    // them.
    std::atomic<DWORD> m_dwState{kScriptStopped};
    std::atomic<BYTE> m_bRunning{0};
    HANDLE m_hStop = nullptr;
    HANDLE m_hThread = nullptr;
    BYTE m_bDrain = 1;
    BYTE m_bRetry = 0;
    std::u16string m_strGoto;
    MB* m_pReply = nullptr;
    DWORD m_dwStartLine = 0;

  private:
    void Drain();
};
