#include "platform/device/reset_trace.h"

#include "platform/log.h"

ResetTrace::ResetTrace(LPCWSTR scope, int number) : m_scope(scope), m_number(number) {
    LogEvent(u"ENTER [%s][%d]", m_scope, m_number);
}

ResetTrace::~ResetTrace() {
    LogEvent(u"LEAVE [%s][%d]", m_scope, m_number);
}

void ResetTracePair(LPCWSTR scope, int number) {
    ResetTrace trace(scope, number);
}
