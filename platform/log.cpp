#include "platform/log.h"

#include "platform/scoped_handle.h"

#include <cstdarg>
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

// Writes a line into a buffer of kLogLineChars + 1 characters, cutting it
// at kLogLineChars as the device's formatter cuts the line's formats
// ("%04d/%02d/%02d %02d:%02d:%02d.%03u(0x%08x): %s" around "\t%s: %s"): the
// same characters, without parsing the formats for every line.
class LineWriter {
  public:
    explicit LineWriter(WCHAR* buffer) : at_(buffer), end_(buffer + kLogLineChars) {}
    void Char(WCHAR c) {
        if (at_ < end_) *at_++ = c;
    }
    void Text(LPCWSTR text) {
        while (*text && at_ < end_)
            *at_++ = *text++;
    }
    // value in at least width digits, zeros in front.
    void Number(DWORD value, int width, DWORD base = 10) {
        WCHAR digits[16];
        int n = 0;
        do {
            DWORD d = value % base;
            digits[n++] = WCHAR(d < 10 ? u'0' + d : u'a' + d - 10);
            value /= base;
        } while (value);
        for (int pad = width - n; pad > 0; --pad)
            Char(u'0');
        while (n)
            Char(digits[--n]);
    }

  private:
    WCHAR* at_;
    WCHAR* end_;
};

// The date, time and thread prefix, then (with a level) a tab, the level word
// and ": ", then text; the rest of the buffer zero.
void PutLine(WCHAR* buffer, LPCWSTR level, LPCWSTR text) {
    SYSTEMTIME now;
    GetLocalTime(&now);
    std::memset(buffer, 0, (kLogLineChars + 1) * sizeof(WCHAR));
    LineWriter line(buffer);
    // "%04d/%02d/%02d %02d:%02d:%02d.%03u": each field, its width, what follows.
    const struct {
        WORD value;
        int width;
        WCHAR then;
    } fields[] = {{now.wYear, 4, u'/'},     {now.wMonth, 2, u'/'},  {now.wDay, 2, u' '},
                  {now.wHour, 2, u':'},     {now.wMinute, 2, u':'}, {now.wSecond, 2, u'.'},
                  {now.wMilliseconds, 3, 0}};
    for (const auto& field : fields) {
        line.Number(field.value, field.width);
        if (field.then) line.Char(field.then);
    }
    line.Text(u"(0x");
    line.Number(GetCurrentThreadId(), 8, 16);
    line.Text(u"): ");
    if (level) {
        line.Char(u'\t');
        line.Text(level);
        line.Text(u": ");
    }
    line.Text(text);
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
    PutLine(buffer, nullptr, text);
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
    WCHAR work[kLogLineChars + 1]; // PutLine writes it whole
    LPCWSTR whole = nullptr;
    if (format[0] == u'%' && format[1] == u's' && format[2] == 0) {
        // A text logged as it is (the SSH client's events): copied as the
        // formatter would copy it, without building the line first.
        va_list peek;
        va_copy(peek, args);
        whole = va_arg(peek, LPCWSTR);
        va_end(peek);
    }
    if (whole) {
        for (int i = 0; i < kLogLineChars && whole[i]; ++i)
            text[i] = whole[i];
    } else {
        _vsnwprintf(text, kLogLineChars, format, args);
    }
    text[kLogLineChars] = 0;
    if (g_pfnLogObserver) g_pfnLogObserver(level, text);
    // The level and text cut at kLogLineChars, then the prefix and them cut
    // again: the prefix is never empty, so the first cut takes nothing the
    // second keeps.
    PutLine(work, level, text);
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
