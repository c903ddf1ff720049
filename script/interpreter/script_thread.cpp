#include "script/interpreter/script_thread.h"

#include "platform/log.h"
#include "platform/shell/res_library.h"
#include "script/interpreter/script_text.h"

DWORD CScriptThread::ThreadProc(LPVOID runner) {
    static_cast<CScriptThread*>(runner)->Run();
    return 0;
}

void CScriptThread::Run() {
    m_bRunning = 1;
    m_strGoto.clear();
    m_bRetry = 0;
    DWORD timeout = 0;
    while (m_bRunning && (m_dwState == kScriptRunning || m_dwState == kScriptPaused)) {
        // After a reset the interpreter runs nothing more: wait for the stop.
        DWORD wait = (m_pCmd && m_pCmd->m_bStop) ? INFINITE : timeout;
        DWORD r = WaitForSingleObject(m_hStop, wait);
        if (r == WAIT_OBJECT_0) {
            m_bRunning = 0;
        } else if (r == WAIT_TIMEOUT && m_dwState == kScriptPaused) {
            timeout = 100;
        } else if (r == WAIT_TIMEOUT) {
            DWORD delay = 0;
            if (!RunLines(&delay)) break;
            timeout = delay;
        } else {
            CString text;
            LoadResString(text, 115);
            if (m_pReply)
                m_pReply->PushString(text);
            else
                LogEvent(u"%s", LPCWSTR(text));
            break;
        }
    }
    m_bRunning = 0;
}

bool CScriptThread::RunLines(DWORD* delay) {
    *delay = 0;
    bool more = true;
    if (m_pCmd->m_bStop) return true;
    if (m_dwStartLine > 0 && m_lines.GetCurrentIndex() < int(m_dwStartLine))
        m_lines.SetCurrentIndex(int(m_dwStartLine));
    while (more && *delay == 0 && m_dwState == kScriptRunning) {
        if (!m_bRetry) {
            if (!m_strGoto.empty()) {
                int found = -1;
                for (int i = 0; i < m_lines.GetCount(); i++) {
                    const CString& t = m_lines.GetLine(i)->text;
                    std::u16string_view v = t.str();
                    if (!v.empty() && v[0] == u':' && EqualsNoCase(v.substr(1), m_strGoto)) {
                        found = i;
                        break;
                    }
                }
                if (found >= 0) {
                    m_lines.SetCurrentIndex(found + 1);
                } else {
                    CString format, text;
                    LoadResString(format, 113);
                    text.Format(format, m_strGoto.c_str());
                    m_pCmd->PrintError(text.str(), nullptr);
                    m_lines.SetCurrentIndex(m_lines.GetCount());
                }
                m_strGoto.clear();
            }
            const CTextLine* line = m_lines.GetCurrent();
            if (!line) {
                m_dwStartLine = 0;
                Drain();
                return false;
            }
            m_strLine = line->text.str();
            m_lines.MoveNext();
            m_dwStartLine = DWORD(m_lines.GetCurrentIndex());
        }
        std::u16string copy = m_strLine;
        int result = m_pCmd->ExecuteLine(copy, delay, m_strGoto, m_dwStartLine);
        // A pause never overwrites a stop that Terminate() set meanwhile.
        DWORD running = kScriptRunning;
        if (result == kLinePause) m_dwState.compare_exchange_strong(running, kScriptPaused);
        if (result == kLineRetry) {
            *delay = 1000;
            m_bRetry = 1;
        } else {
            m_bRetry = 0;
        }
        if (result != kLineSleep && result != kLineRetry) *delay = 0;
        if (m_bDrain && more) Drain();
        if (result == kLineStop) more = false;
        if (m_pCmd->m_bStop) break;
    }
    return more;
}

void CScriptThread::Drain() {
    for (;;) {
        if (m_pCmd->m_bStop) return;
        std::unique_ptr<CmdOutputRecord> r = m_pCmd->m_output.Pop();
        if (!r) return;
        if (r->type != kOutText) continue;
        if (m_pReply)
            m_pReply->PushString(std::u16string_view(r->text));
        else
            LogEvent(u"%s", r->text.c_str());
    }
}

bool CScriptThread::Terminate() {
    if (m_dwState == kScriptStopped) return true;
    m_dwState = kScriptStopping;
    if (m_hStop) SetEvent(m_hStop);
    if (m_hThread && m_bRunning) {
        if (WaitForSingleObject(m_hThread, 20000) != WAIT_OBJECT_0) {
            LogError(u"Terminate script thread");
            TerminateThread(m_hThread, DWORD(-1));
            m_bRunning = 0;
        }
    }
    LogEvent(u"Script thread terminated");
    if (m_hThread) CloseHandle(m_hThread);
    if (m_hStop) CloseHandle(m_hStop);
    m_hThread = m_hStop = nullptr;
    m_dwState = kScriptStopped;
    return true;
}
