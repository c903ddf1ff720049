// The DM command set: one row per code that a client sends or the server
// serves, read by the server loop, the client stubs and the access check.
// Layouts name the payload elements in order (u32, b, s, blob, raw, find
// records); statuses are Win32 codes or negative HRESULTs.
#pragma once

#include "ce/ce.h"

// Message flags of a DM request or reply.
constexpr DWORD kDMFlagReplyWanted = 0x04;
constexpr DWORD kDMFlagReply = 0x08;
constexpr DWORD kDMFlagStatus = 0x10;

// Size of a directory-entry record and the attribute bit that marks a
// directory with at least one subdirectory (directory-only listings).
constexpr int kDMFindRecordSize = 560;
constexpr DWORD kDMHasSubdirs = 0x800000;

// The status of a code that the script server does not serve but a script
// client waits for.
constexpr DWORD kDMNotSupported = ERROR_NOT_SUPPORTED;

enum class DMReply : BYTE {
    None,     // never answered
    Status,   // answered with a status
    NoStatus, // answered without a status
};

enum class DMMode : BYTE {
    Sync,  // S: answered by the server thread
    Async, // A: a remote session's worker; the script server runs it inline
    Never, // -: not answered
};

struct DMCommand {
    BYTE code;
    const char* name;
    const char* request;
    const char* reply;
    DMReply answer;
    DMMode mode;
    DWORD access; // the session access bit a remote session needs
    // False for the codes clients send that the server does not serve.
    bool served;
};

extern const DMCommand kDMCommands[];
extern const int kDMCommandCount;

// The row of code, or null for a code outside the set.
const DMCommand* FindDMCommand(int code);

// Codes the script client waits for and the script server does not serve:
// answered with kDMNotSupported and an empty payload.
bool DMAnswersUnsupported(int code);
