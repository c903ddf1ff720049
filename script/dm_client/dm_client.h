// DMClient: the script engine's DM requests, one stub per command, sent over
// the local session. Results are HRESULT-style: 0, a reply status s of 1 to
// 0xFFFF as 0x80070000 | s, any other status unchanged, and E_FAIL for a
// transaction that failed. Device paths are written "1:\..." ("1" to "9" and
// a colon); the stubs remove that prefix before sending.
#pragma once

#include "comm/wire/message_buffer.h"
#include "script/stream/pc_local_session.h"

#include <string>

namespace DMClient {

// "1:" to "9:" at the start.
bool IsDevicePath(LPCWSTR path);
// The path without a leading digit ("0" too) and colon.
std::u16string StripDevicePrefix(LPCWSTR path);
// The result of a transaction (0, 1 failed, 2 time-out) and its status.
HRESULT MapStatus(int transactResult, DWORD status);

HRESULT ListDir(CPCLocalSession* session, LPCWSTR path, MB& reply, int* count, BOOL dirsOnly,
                BOOL noWildcard);
HRESULT ListDirRecursive(CPCLocalSession* session, LPCWSTR directory, LPCWSTR pattern, MB& output,
                         int* count, BOOL recurse);
HRESULT Command180(CPCLocalSession* session, LPCWSTR first, LPCWSTR second, DWORD unused,
                   BOOL flag);
HRESULT RegExport(CPCLocalSession* session, LPCWSTR key, LPCWSTR file, BOOL append, BOOL utf16);
HRESULT RegImport(CPCLocalSession* session, LPCWSTR file);
// Operations 0 and 1 carry the type and data: type 4 a DWORD at data; type 1
// a text of size characters (the terminator is added); type 7 size bytes;
// any other type size bytes after their count.
HRESULT RegSet(CPCLocalSession* session, LPCWSTR key, LPCWSTR name, BYTE operation, DWORD type,
               const void* data, DWORD size);
// The reply payload is left in mb.
HRESULT RegGetValue(CPCLocalSession* session, LPCWSTR key, LPCWSTR valueName, MB& mb);
HRESULT RegisterDll(CPCLocalSession* session, LPCWSTR library, BOOL doRegister);
HRESULT DirExists(CPCLocalSession* session, LPCWSTR path);
HRESULT Rename(CPCLocalSession* session, LPCWSTR oldPath, LPCWSTR newPath);
HRESULT DeleteTree(CPCLocalSession* session, LPCWSTR path);
HRESULT RemoveDirectory(CPCLocalSession* session, LPCWSTR path);
HRESULT CreateDirectory(CPCLocalSession* session, LPCWSTR path);
HRESULT DeleteFile(CPCLocalSession* session, LPCWSTR path);
HRESULT SetDate(CPCLocalSession* session, BOOL withTime, DWORD month, DWORD day, DWORD year,
                DWORD hour, DWORD minute, DWORD second);
HRESULT CopyFiles(CPCLocalSession* session, LPCWSTR source, LPCWSTR target, BOOL overwrite);
HRESULT MoveFiles(CPCLocalSession* session, LPCWSTR source, LPCWSTR target, BOOL overwrite);
// With a process id already stored, polls it as ProcessStatus does.
HRESULT CreateProcess(CPCLocalSession* session, LPCWSTR executable, LPCWSTR arguments, BOOL wait,
                      DWORD* processId, DWORD* exitCode);
// Process id 0: nothing to ask. A process that is no longer active clears
// the id.
HRESULT ProcessStatus(CPCLocalSession* session, DWORD* processId, DWORD* exitCode);
// These two give the transaction's result (0 done, 1 failed, 2 time-out)
// with the reply's status as the device sent it. file: the device path
// without its prefix.
int ShellExecute(CPCLocalSession* session, LPCWSTR file, LPCWSTR verb, DWORD waitSeconds,
                 DWORD* status);
// *processId := the uninstaller's process id (0 when none was started).
int Uninstall(CPCLocalSession* session, LPCWSTR application, DWORD* status, DWORD* processId);
HRESULT WriteIniString(CPCLocalSession* session, LPCWSTR file, LPCWSTR section, LPCWSTR key,
                       LPCWSTR value, BOOL useFile);
HRESULT CertInstall(CPCLocalSession* session, LPCWSTR file, LPCWSTR store, DWORD location,
                    LPCWSTR password);
HRESULT CertDelete(CPCLocalSession* session, LPCWSTR name, LPCWSTR serial, LPCWSTR store,
                   DWORD location);
// TRUE when the transaction succeeded; *result := the reply's first byte.
BOOL MessageBox(CPCLocalSession* session, BYTE kind, LPCWSTR text, BYTE defaultButton,
                DWORD timeoutMs, BYTE* result);
// Sent without waiting; TRUE when sent.
BOOL ShowText(CPCLocalSession* session, LPCWSTR text, BOOL flag);
HRESULT Wipe(CPCLocalSession* session, DWORD delay);

} // namespace DMClient
