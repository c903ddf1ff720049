// The steps of the remote-control handshake that PP::Handshake runs: the
// device initialisation (PC command 1) and the protocol check (PC command 8).
// See docs/remote-control.md for the records and constants a peer needs.
#pragma once

#include "script/dm/pp.h"

#include <string>

// The device's protocol version, "10.10".
constexpr BYTE kRCVersionMajor = 10;
constexpr BYTE kRCVersionMinor = 10;

// Initialisation statuses (byte 2 of the reply record).
constexpr BYTE kRCInitDone = 0;
constexpr BYTE kRCInitVersionMismatch = 3;
constexpr BYTE kRCInitCheckFollows = 4;
constexpr BYTE kRCInitShort = 10;

// Session flags of the initialisation record.
constexpr DWORD kRCSessionDebugLog = 0x2;
constexpr DWORD kRCSessionNoCompression = 0x10;
constexpr DWORD kRCSessionSoftReset = 0x20;
constexpr DWORD kRCSessionCheckFollows = 0x40;
constexpr DWORD kRCSessionNoUserEcho = 0x100;

// Handshake stage after status 4: the protocol check may run.
constexpr DWORD kPPStageCheck = 2;
constexpr DWORD kPPStageCheckFailed = 4;

// The access bit that allows the soft reset (DM 23).
constexpr DWORD kRCAccessSoftReset = 0x1;

// The value of name in "name=value;..." texts: the first occurrence directly
// followed by "=" (case-sensitive); up to the next ";" or the end, double
// quotes at both ends removed; empty when absent.
std::u16string GetInitParam(std::u16string_view text, std::u16string_view name);

// An access mask written in decimal (up to 4294967295); FALSE for anything
// else.
BOOL ParseAccessMask(std::u16string_view text, DWORD* mask);

// PC command 1: fills the session from the request and leaves the reply
// record and parameter text in the request's payload.
void InitDevice(PP* session, CCommMsgBase& request);

// PC command 8: 0 held or failed as the stage tells (3 or 4), 9 failed, 1 a
// stage below 2, or the transport's result.
int ProtoCheck(PP* session, CCommMsgBase& request);
