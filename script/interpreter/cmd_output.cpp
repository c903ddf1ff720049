#include "script/interpreter/cmd_output.h"

CCmdOutput::CCmdOutput() {
    InitializeCriticalSection(&m_lock);
}

CCmdOutput::~CCmdOutput() {
    Clear();
    DeleteCriticalSection(&m_lock);
}

void CCmdOutput::Post(DWORD type, std::u16string_view text, DWORD value, BOOL error) {
    EnterCriticalSection(&m_lock);
    bool drop = false;
    if ((type == kOutPrompt || type == kOutEcho) && (m_bAtLine || m_bEchoOff)) drop = true;
    if (type == kOutText && !((m_bNormalText && !error) || (m_bErrorText && error))) drop = true;
    if (!drop) {
        auto r = std::make_unique<CmdOutputRecord>();
        r->type = type;
        if (type == kOutText || type == kOutPrompt || type == kOutEcho || type == kOutPausePrompt)
            r->text = std::u16string(text);
        if (type == kOutDelay) r->value = value;
        r->error = error;
        m_records.push_back(std::move(r));
    }
    LeaveCriticalSection(&m_lock);
}

std::unique_ptr<CmdOutputRecord> CCmdOutput::Pop() {
    EnterCriticalSection(&m_lock);
    std::unique_ptr<CmdOutputRecord> r;
    if (!m_records.empty()) {
        r = std::move(m_records.front());
        m_records.pop_front();
    }
    if (m_records.empty()) m_records.shrink_to_fit();
    LeaveCriticalSection(&m_lock);
    return r;
}

void CCmdOutput::Clear() {
    EnterCriticalSection(&m_lock);
    m_records.clear();
    m_records.shrink_to_fit();
    LeaveCriticalSection(&m_lock);
}

size_t CCmdOutput::Count() {
    EnterCriticalSection(&m_lock);
    size_t n = m_records.size();
    LeaveCriticalSection(&m_lock);
    return n;
}
