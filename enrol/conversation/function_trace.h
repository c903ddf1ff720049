// Logs entering and leaving a function (DEBUG).
#pragma once

#include "platform/log.h"

class CFunctionTrace {
  public:
    CFunctionTrace(LPCWSTR function, unsigned line) : m_function(function), m_line(line) {
        LogDebug(u"Function {%s:%u} has entered.", m_function, m_line);
    }
    ~CFunctionTrace() { LogDebug(u"Function {%s:%u} has exited.", m_function, m_line); }
    CFunctionTrace(const CFunctionTrace&) = delete;
    CFunctionTrace& operator=(const CFunctionTrace&) = delete;

  private:
    LPCWSTR m_function;
    unsigned m_line;
};
