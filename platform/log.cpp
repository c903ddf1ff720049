#include "platform/log.h"

#include "platform/scoped_handle.h"

#include <cstdlib>
#include <cstring>
#include <string>

BOOL g_bLogDebug = FALSE;
int g_nLogAppendsSinceSizeTest = 0;
CRITICAL_SECTION g_csLog;
void (*g_pfnLogObserver)(LPCWSTR level, LPCWSTR text) = nullptr;
void (*g_pfnLogSink)(LPCWSTR line) = nullptr;

namespace {

const WCHAR kLogPath[] = u"\\EnrolAgent.log";
constexpr DWORD kTrimThreshold = 819200; // 800 KiB
constexpr DWORD kKeepBytes = 204800;     // 200 KiB
constexpr int kSizeTestEvery = 50;
constexpr int kOpenAttempts = 6;

struct LogLockLifetime {
    LogLockLifetime() { InitializeCriticalSection(&g_csLog); }
    ~LogLockLifetime() { DeleteCriticalSection(&g_csLog); }
};

// Built on first use as well, so static initialisers of other files may log.
CRITICAL_SECTION& LogLock() {
    static LogLockLifetime lifetime;
    return g_csLog;
}
CRITICAL_SECTION& g_logLockAtStart = LogLock();

// Formats into a buffer of kLogLineChars + 1 characters; the device's
// formatter leaves no terminator when it cuts, so terminate here.
void FormatCut(WCHAR* buffer, LPCWSTR format, ...) {
    va_list args;
    va_start(args, format);
    _vsnwprintf(buffer, kLogLineChars, format, args);
    va_end(args);
    buffer[kLogLineChars] = 0;
}

// Keeps what follows the first line feed inside the last kKeepBytes bytes.
// Any failure leaves the file as it is.
void TrimLogFile(HANDLE file) {
    DWORD size = GetFileSize(file, nullptr);
    if (size == INVALID_FILE_SIZE || size <= kTrimThreshold) return;
    if (SetFilePointer(file, -static_cast<LONG>(kKeepBytes), nullptr, FILE_END) ==
        INVALID_SET_FILE_POINTER)
        return;
    DWORD left = kKeepBytes;
    while (left > 1) {
        char c = 0;
        DWORD got = 0;
        if (!ReadFile(file, &c, 1, &got, nullptr) || got != 1) return;
        --left;
        if (c == '\n') break;
    }
    char* kept = static_cast<char*>(std::malloc(left));
    if (!kept) return;
    DWORD got = 0;
    if (ReadFile(file, kept, left, &got, nullptr) && got == left &&
        SetFilePointer(file, 0, nullptr, FILE_BEGIN) != INVALID_SET_FILE_POINTER) {
        DWORD written = 0;
        if (WriteFile(file, kept, left, &written, nullptr)) {
            FlushFileBuffers(file);
            SetEndOfFile(file);
        }
    }
    std::free(kept);
}

} // namespace

void FormatLogLine(WCHAR* buffer, LPCWSTR text) {
    SYSTEMTIME now;
    GetLocalTime(&now);
    std::memset(buffer, 0, (kLogLineChars + 1) * sizeof(WCHAR));
    FormatCut(buffer, u"%04d/%02d/%02d %02d:%02d:%02d.%03u(0x%08x): %s", now.wYear, now.wMonth,
              now.wDay, now.wHour, now.wMinute, now.wSecond, now.wMilliseconds,
              GetCurrentThreadId(), text);
}

BOOL AppendToLogFile(LPCWSTR line) {
    ScopedHandle file;
    for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
        if (attempt) Sleep(10);
        file.Reset(CreateFile(kLogPath, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (file) break;
    }
    if (!file) return FALSE;

    SetFilePointer(file.Get(), 0, nullptr, FILE_END);
    int chars = static_cast<int>(std::char_traits<WCHAR>::length(line));
    std::string bytes(static_cast<size_t>(chars), '?');
    if (chars) WideCharToMultiByte(CP_ACP, 0, line, chars, bytes.data(), chars, nullptr, nullptr);
    DWORD written = 0;
    WriteFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    WriteFile(file.Get(), "\r\n", 2, &written, nullptr);
    FlushFileBuffers(file.Get());

    if (++g_nLogAppendsSinceSizeTest >= kSizeTestEvery) {
        TrimLogFile(file.Get());
        g_nLogAppendsSinceSizeTest = 0;
    }
    return TRUE;
}

void LogWriteV(LPCWSTR level, LPCWSTR format, va_list args) {
    // Callers log a failure and then hand its code on: keep it.
    DWORD lastError = GetLastError();
    EnterCriticalSection(&LogLock());
    WCHAR text[kLogLineChars + 1] = {};
    WCHAR work[kLogLineChars + 1] = {};
    _vsnwprintf(text, kLogLineChars, format, args);
    text[kLogLineChars] = 0;
    if (g_pfnLogObserver) g_pfnLogObserver(level, text);
    FormatCut(work, u"\t%s: %s", level, text);
    std::memcpy(text, work, sizeof(text));
    FormatLogLine(work, text);
    if (g_pfnLogSink)
        g_pfnLogSink(work);
    else
        AppendToLogFile(work);
    LeaveCriticalSection(&g_csLog);
    SetLastError(lastError);
}

#define TAGSTAGE_LOG_LEVEL(name, word)                                                             \
    void name(LPCWSTR format, ...) {                                                               \
        va_list args;                                                                              \
        va_start(args, format);                                                                    \
        LogWriteV(word, format, args);                                                             \
        va_end(args);                                                                              \
    }

void LogDebug(LPCWSTR format, ...) {
    if (!g_bLogDebug) return;
    va_list args;
    va_start(args, format);
    LogWriteV(u"DEBUG", format, args);
    va_end(args);
}
TAGSTAGE_LOG_LEVEL(LogEvent, u"EVENT")
TAGSTAGE_LOG_LEVEL(LogWarning, u"WARNING")
TAGSTAGE_LOG_LEVEL(LogError, u"ERROR")
