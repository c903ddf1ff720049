// The entry points an enrolment run's session context carries: the buffer
// compressor and decompressor, and the DM command server's entry, through
// which the script-server thread starts serving.
#pragma once

#include "comm/transport/stream.h"

using CompressEntry = int (*)(BYTE* out, ULONG* outLength, const BYTE* in, ULONG inLength,
                              int level);
using UncompressEntry = int (*)(BYTE* out, ULONG* outLength, const BYTE* in, ULONG inLength);
// flags (0x2000000: script server; 12: the record supplies them), a start
// record or null, two unused values, the transport: 0, or -1 when the session
// could not start.
using RemoteControlEntryFn = int (*)(DWORD flags, void* record, DWORD* unused1, DWORD* unused2,
                                     ITransportStream* transport);

struct EntryPointTable {
    CompressEntry compress = nullptr;
    UncompressEntry uncompress = nullptr;
    RemoteControlEntryFn remoteControl = nullptr;
};

// The script-server flag of the DM command server's entry.
constexpr DWORD kDMScriptServer = 0x2000000;
