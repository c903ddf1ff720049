// What the device and configuration commands share.
#pragma once

#include "comm/wire/message_buffer.h"
#include "script/interpreter/cmd.h"

// One DM request over the command's channel: false when there is no channel
// or the transaction failed; else *status is the reply status as the device
// sent it.
bool CmdTransact(CCmd& cmd, int code, const MB& payload, DWORD* status);

// The failure text of a command on a file: the file missing, access denied,
// not supported, else the command's own text formatted with the status.
CString FileCommandFailure(DWORD status, const std::u16string& file, const WCHAR* failed_format);
