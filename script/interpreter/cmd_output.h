// CCmdOutput: the interpreter's queue of output records (text lines,
// prompts, echoed lines, pause prompts, delays, clear screen), oldest first.
// Every append and removal takes its lock.
#pragma once

#include "ce/ce.h"

#include <deque>
#include <memory>
#include <string>

enum CmdOutputType : DWORD {
    kOutText = 1,
    kOutPrompt = 2,
    kOutEcho = 3,
    kOutPausePrompt = 5,
    kOutDelay = 6,
    kOutClearScreen = 7,
};

struct CmdOutputRecord {
    DWORD type = 0;
    std::u16string text; // types 1, 2, 3 and 5
    DWORD value = 0;     // type 6
    BOOL error = FALSE;  // type 1: an error text
};

class CCmdOutput {
  public:
    CCmdOutput();
    virtual ~CCmdOutput();
    CCmdOutput(const CCmdOutput&) = delete;
    CCmdOutput& operator=(const CCmdOutput&) = delete;

    // Prompts and echoes are dropped under the '@' and echo-off switches;
    // a text only passes the switch of its kind (normal or error).
    void Post(DWORD type, std::u16string_view text, DWORD value = 0, BOOL error = FALSE);
    // The oldest record, or null.
    std::unique_ptr<CmdOutputRecord> Pop();
    void Clear();
    size_t Count();

    // The queue's lock, also taken by the interpreter while it builds an echo.
    CRITICAL_SECTION& Lock() { return m_lock; }

    BYTE m_bNormalText = 1;
    BYTE m_bErrorText = 1;
    BYTE m_bAtLine = 0;
    BYTE m_bEchoOff = 0;

  private:
    std::deque<std::unique_ptr<CmdOutputRecord>> m_records;
    CRITICAL_SECTION m_lock = {};
};
