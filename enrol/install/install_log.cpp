#include "enrol/install/install_log.h"

#include "platform/config/bootstrap_settings.h"
#include "platform/config/ini_cache.h"
#include "platform/config/name_value_list.h"
#include "platform/log.h"

#include <cstdio>

namespace {

constexpr WCHAR kLogName[] = u"Remote Tidewarden.log";
constexpr int kLineChars = 512;

struct LockHolder {
    LockHolder() { InitializeCriticalSection(&cs); }
    ~LockHolder() { DeleteCriticalSection(&cs); }
    CRITICAL_SECTION cs;
};

// Created before WinMain, with the program's other static objects.
LockHolder g_installLogLock;

class Locked {
  public:
    Locked() { EnterCriticalSection(&InstallLogLock()); }
    ~Locked() { LeaveCriticalSection(&InstallLogLock()); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;
};

void LineName(WCHAR (&name)[32], int n) {
    _snwprintf(name, 31, u"Line%d", n);
}

void SetInt(LPCWSTR key, int value, LPCWSTR path) {
    WCHAR text[16] = {};
    _snwprintf(text, 15, u"%d", value);
    Ini::Set(u"General", key, text, path);
}

} // namespace

CRITICAL_SECTION& InstallLogLock() {
    return g_installLogLock.cs;
}

CLogMgrDevice::CLogMgrDevice() {
    WCHAR dir[MAX_PATH] = {};
    if (GetZdaDir(dir) && dir[0]) _snwprintf(m_sLogFile, MAX_PATH - 1, u"%s\\%s", dir, kLogName);
}

CLogMgrDevice::CLogMgrDevice(LPCWSTR path) {
    if (path) wcsncpy(m_sLogFile, path, MAX_PATH - 1);
}

CString CLogMgrDevice::GetDateString() {
    SYSTEMTIME t{};
    GetLocalTime(&t);
    WCHAR text[32] = {};
    _snwprintf(text, 31, u"%04d/%02d/%02d", t.wYear, t.wMonth, t.wDay);
    return CString(text);
}

CString CLogMgrDevice::GetTimeString() {
    SYSTEMTIME t{};
    GetLocalTime(&t);
    int hour = t.wHour % 12 == 0 ? 12 : t.wHour % 12;
    WCHAR text[32] = {};
    _snwprintf(text, 31, u"%02d:%02d:%02d", hour, t.wMinute, t.wSecond);
    return CString(text);
}

void CLogMgrDevice::AddEntry(LPCWSTR package, LPCWSTR packageId, LPCWSTR command, int status,
                             LPCWSTR message) {
    if (!m_sLogFile[0]) {
        LogDebug(u"Log: File name empty");
        return;
    }
    CNameValueList entry(u'"');
    entry.Set(u"Date", GetDateString(), FALSE);
    entry.Set(u"Time", GetTimeString(), FALSE);
    entry.Set(u"Cmd", command ? command : u"", FALSE);
    entry.Set(u"PkgId", packageId ? packageId : u"", FALSE);
    entry.SetInt(u"Status", status);
    if (message && message[0]) entry.Set(u"Msg", message, FALSE);
    entry.Set(u"Pck", package ? package : u"", FALSE);
    Locked lock;
    int items = Ini::GetInt(u"General", u"Items", m_sLogFile);
    if (items < 0) items = 0;
    // The line and the new count reach the file in one write, under the
    // file's lock throughout: no reader sees one without the other. Held
    // after the count is read, which drops the profile of a missing file.
    IniHeldSaves held(m_sLogFile);
    WCHAR name[32];
    LineName(name, items + 1);
    Ini::Set(u"Log", name, entry.ToString(), m_sLogFile);
    SetInt(u"Items", items + 1, m_sLogFile);
}

int CLogMgrDevice::LoadLog(MB& buffer, int* sent) {
    static constexpr WCHAR kFn[] = u"CLogMgrDevice::LoadLog";
    buffer.Empty();
    if (sent) *sent = 0;
    if (!m_sLogFile[0]) {
        LogDebug(u"[%s] m_sLogFile is empty", kFn);
        return 0;
    }
    Locked lock;
    int items = Ini::GetInt(u"General", u"Items", m_sLogFile);
    int next = Ini::GetInt(u"General", u"Next", m_sLogFile);
    LogDebug(u"[%s] 'Items': %d", kFn, items);
    LogDebug(u"[%s] 'Next': %d", kFn, next);
    if (items < 0) items = 0;
    if (next < 0 || items < next) next = 0;
    LogDebug(u"[%s] --- Log data start ---", kFn);
    int last = next;
    for (int i = next + 1; i <= items; ++i) {
        WCHAR name[32];
        LineName(name, i);
        WCHAR line[kLineChars + 1] = {};
        Ini::Get(u"Log", name, u"", line, kLineChars, m_sLogFile);
        if (!line[0]) break;
        LogDebug(u"[%s] %s", kFn, line);
        buffer.PushString(line);
        last = i;
    }
    LogDebug(u"[%s] --- Log data end ---", kFn);
    // Next moves only when the report with these lines is acknowledged.
    if (sent) *sent = last;
    return items;
}

void CLogMgrDevice::CommitSent(int count) {
    if (!m_sLogFile[0]) return;
    Locked lock;
    LogDebug(u"[%s] setting 'Next' to %d", u"CLogMgrDevice::LoadLog", count);
    SetInt(u"Next", count, m_sLogFile);
}

BOOL CLogMgrDevice::DeleteWhenAllSent() {
    if (!m_sLogFile[0]) return FALSE;
    Locked lock;
    int items = Ini::GetInt(u"General", u"Items", m_sLogFile);
    int next = Ini::GetInt(u"General", u"Next", m_sLogFile);
    if (next < items) return FALSE;
    Ini::RemoveProfile(m_sLogFile, TRUE);
    DeleteFile(m_sLogFile);
    LogDebug(u"Log: Delete log file %s", m_sLogFile);
    return TRUE;
}
