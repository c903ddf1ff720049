// The program log "\EnrolAgent.log": one line per call, opened, appended and
// closed under one lock, trimmed by the writer itself.
#pragma once

#include "ce/ce.h"

#include <cstdarg>

// DEBUG lines are written only while this is set (from the application key's
// value "Log").
extern BOOL g_bLogDebug;

// The log's lock; lines from different threads never interleave.
extern CRITICAL_SECTION g_csLog;

// Successful appends since the last size test; the size is tested on every
// 50th line of the process.
extern int g_nLogAppendsSinceSizeTest;

void LogDebug(LPCWSTR format, ...);
void LogEvent(LPCWSTR format, ...);
void LogWarning(LPCWSTR format, ...);
void LogError(LPCWSTR format, ...);

void LogWriteV(LPCWSTR level, LPCWSTR format, va_list args);

// Test hook: sees the level word and message text of every line written,
// under the log's lock.
extern void (*g_pfnLogObserver)(LPCWSTR level, LPCWSTR text);

// Test hook: when set, takes each finished line, under the log's lock, in
// place of the file. Fuzz programs set it: the file's open, append and close
// for every line cost more than the input under test.
extern void (*g_pfnLogSink)(LPCWSTR line);

// Longest line in characters, without its CR LF.
constexpr int kLogLineChars = 1000;

// buffer: kLogLineChars + 1 characters. Puts the date, time and thread prefix
// before text (at most kLogLineChars characters in all).
void FormatLogLine(WCHAR* buffer, LPCWSTR text);

// Opens, appends, flushes, trims and closes; false when the file could not be
// opened.
BOOL AppendToLogFile(LPCWSTR line);
