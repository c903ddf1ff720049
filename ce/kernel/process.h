// Processes the program starts: host executables placed in the device's file
// system (a script with a "#!" line will do), run with the device root in their
// environment. The stand-in keeps every child it started in a table and reaps
// it itself, so exit codes outlive the handles.
#pragma once

#include "ce/runtime/types.h"

#define PROCESS_TERMINATE 0x0001u
#define PROCESS_QUERY_INFORMATION 0x0400u
#define PROCESS_ALL_ACCESS 0x001F0FFFu

struct PROCESS_INFORMATION {
    HANDLE hProcess;
    HANDLE hThread;
    DWORD dwProcessId;
    DWORD dwThreadId;
};
using LPPROCESS_INFORMATION = PROCESS_INFORMATION*;

// Not used on the device: callers pass null.
struct STARTUPINFO {
    DWORD cb;
};
using LPSTARTUPINFO = STARTUPINFO*;

// applicationName: the program's device path ("\Windows\x.exe"; without it,
// the first word of the command line). commandLine: the argument text only, as
// on the device; it is split on blanks and tabs into the child's arguments,
// quotes are not interpreted. Inheritance, flags, environment and directory are
// not used. A missing program fails with ERROR_FILE_NOT_FOUND. hThread is a
// second handle on the process; dwThreadId equals dwProcessId.
BOOL CreateProcess(LPCWSTR applicationName, LPWSTR commandLine,
                   LPSECURITY_ATTRIBUTES processAttributes, LPSECURITY_ATTRIBUTES threadAttributes,
                   BOOL inheritHandles, DWORD creationFlags, LPVOID environment,
                   LPCWSTR currentDirectory, LPSTARTUPINFO startupInfo,
                   LPPROCESS_INFORMATION processInformation);

// Finds only processes this program started (also after they ended).
HANDLE OpenProcess(DWORD access, BOOL inherit, DWORD processId);
// STILL_ACTIVE while the process runs; then its exit status (8 bits, as the
// host keeps it), or 128 + the signal that killed it.
BOOL GetExitCodeProcess(HANDLE process, LPDWORD exitCode);
BOOL TerminateProcess(HANDLE process, UINT exitCode);
