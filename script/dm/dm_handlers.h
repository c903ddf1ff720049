// The DM handlers. Each finds the calling thread's record (its session
// carries the reply, its CDOSMgr is the handler's object), sets the last
// status to 0, reads its arguments (missing ones as empty or 0), replaces
// the payload by the reply and sends it: with the last status, or without a
// status for the codes the command table marks so. TRUE when the reply was
// sent; failures become the status, never an exception.
#pragma once

#include "comm/wire/pc_envelope.h"

#include <string>

// The operations of the asynchronous codes (72, 86, 93, 105, 107, 129, 130)
// take a job (dm_async.h), fill its payload and status and leave the reply
// to the worker.
struct DMJob;

// 22: the last status (selector 0), the protocol version and build (1), the
// Windows folder (2), the loader path (3), two empty texts (4); empty for any
// other selector. The last status is left as the previous command set it.
BOOL DMGetInfo(CCommMsgBase& request);
// 26: u32 16 and the hardware UUID, or u32 0 when the platform has none.
BOOL DMDeviceUuid(CCommMsgBase& request);

// The system's last error, or E_FAIL when it reports none.
DWORD DMLastError();

struct PDRecord;
// The calling thread's record with its last status set to 0 (conventions 1
// and 2), or null.
PDRecord* DMBegin(CCommMsgBase& request);
// Sends the payload with the record's last status; TRUE when sent.
BOOL DMReplyStatus(PDRecord* record, CCommMsgBase& request);

// 27 and 105, 109 to 111: clock, properties, free space, INI, text.
BOOL DMSetDate(CCommMsgBase& request);
void DMProperties(DMJob& job);
BOOL DMGetDeviceFreeSpace(CCommMsgBase& request);
BOOL DMWriteIniString(CCommMsgBase& request);
BOOL DMReplaceText(CCommMsgBase& request);
// 90 to 100, 106 to 108: files and directories.
BOOL DMFileAttributes(CCommMsgBase& request);
BOOL DMDirExists(CCommMsgBase& request);
BOOL DMGetDir(CCommMsgBase& request);
void DMListDirectoryTree(DMJob& job);
BOOL DMHasSubdirs(CCommMsgBase& request);
BOOL DMDeleteFile(CCommMsgBase& request);
BOOL DMCopyFiles(CCommMsgBase& request);
BOOL DMMoveFiles(CCommMsgBase& request);
BOOL DMCreateDirectory(CCommMsgBase& request);
BOOL DMRemoveDirectory(CCommMsgBase& request);
BOOL DMMoveFile(CCommMsgBase& request);
BOOL DMSetFileAttrTime(CCommMsgBase& request);
void DMDeleteDirectoryTree(DMJob& job);
BOOL DMSetFileTime(CCommMsgBase& request);
// 101 to 104: the transfer of one file in blocks.
BOOL DMPutFileBegin(CCommMsgBase& request);
BOOL DMGetFileBegin(CCommMsgBase& request);
BOOL DMPutFileBlock(CCommMsgBase& request);
BOOL DMGetFileBlock(CCommMsgBase& request);
// 80 to 86: registry listings, values, changes, .reg export and import, and
// the registry search (answered without a status).
BOOL DMRegEnumKeys(CCommMsgBase& request);
BOOL DMRegGetValuesByPath(CCommMsgBase& request);
BOOL DMRegSet(CCommMsgBase& request);
BOOL DMRegGetValue(CCommMsgBase& request);
BOOL DMRegExport(CCommMsgBase& request);
BOOL DMRegImport(CCommMsgBase& request);
void DMRegSearch(DMJob& job);
// 144, 147, 148: certificate install, COM library registration, certificate
// deletion.
BOOL DMCertInstall(CCommMsgBase& request);
BOOL DMRegisterDll(CCommMsgBase& request);
BOOL DMCertDelete(CCommMsgBase& request);
// 72, 73, 76, 77 and 140: programs. A program started for a caller that
// polls it (72 with the wait byte, 140 on an old system) keeps its handle
// until 73 has seen its end. 77 never replies.
void DMCreateProcess(DMJob& job);
BOOL DMProcessStatus(CCommMsgBase& request);
BOOL DMShellExecute(CCommMsgBase& request);
BOOL DMCallDllFunction(CCommMsgBase& request);
BOOL DMUninstall(CCommMsgBase& request);
// 128 to 130: the macros and the user. 130 never replies.
BOOL DMExpandMacros(CCommMsgBase& request);
void DMMessageBox(DMJob& job);
void DMShowText(DMJob& job);
// 146: the Wi-Fi profiles of a file (deleted once read); 181 to 183: the
// device lock program and the makers' settings libraries.
BOOL DMZeroConfig(CCommMsgBase& request);
BOOL DMLockDevice(CCommMsgBase& request);
BOOL DMOemSettings(CCommMsgBase& request);
BOOL DMItcssConfig(CCommMsgBase& request);
// 142: the message to each number of the ";" list; the first failure.
DWORD DMSmsSend(const std::u16string& recipients, const std::u16string& text);
BOOL DMSendSms(CCommMsgBase& request);
// 145: a provisioning file through the configuration manager.
class AygShell;
// Puts the device's synchronisation source in place of the text's null
// identifier; FALSE when the text has none or the source is not known.
BOOL ActiveSyncEx(AygShell& shell, std::u16string& text);
BOOL DMXmlConfig(CCommMsgBase& request);
