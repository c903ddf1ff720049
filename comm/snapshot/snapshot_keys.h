// The keys of the snapshot text in the order they are written: what each one
// holds, when a build writes it and when a parse reads it. BuildList and
// ParseList both walk this one table.
#pragma once

#include "comm/snapshot/device_snapshot.h"

#include <span>
#include <variant>

namespace snapshot_keys {

using S = CDeviceSnapshot;

// What a key holds and how its value is spelled.
struct Text {
    CString S::*m;
};
struct UInt {
    DWORD S::*m;
};
struct Int {
    LONG S::*m;
};
struct Size {
    ULONGLONG S::*m;
};
struct Byte {
    BYTE S::*m;
};
struct Word {
    WORD S::*m;
};
// 0 or 1 on the wire, whatever the member holds.
struct Flag {
    BOOLEAN S::*m;
};
// A list as one value (EncodeNestedList).
struct Nested {
    CWireNameValueList S::*m;
};
// The program list: nested, with its own decoding.
struct Programs {
    CWireNameValueList S::*m;
};
// Major x 256 + minor.
struct Version {};
// A build writes the current time; a parse keeps what it read.
struct DeviceTime {};
// CERT1, CERT2, ... from m_certs, up to the first one missing.
struct Certs {};

using Value = std::variant<Text, UInt, Int, Size, Byte, Word, Flag, Nested, Programs, Version,
                           DeviceTime, Certs>;

// When a build writes the key.
enum class Send {
    Always,
    IfChanged,          // against the cached snapshot; always in a complete one
    IfSet,              // not empty
    IfChangedOrAutoNum, // Name: also while it holds %AUTONUM%
    IfChangedAndShown,  // IMSINumber: and the phone status does not hide it
    IfSetWithTCFlag,    // TCDecisionTime: and TCFlag is not 0
};

// Which snapshots carry the key (Type 1 is a full device).
enum class Scope {
    Any,
    ReadFull, // written always, read only from a full device's text
    Full,     // written and read only for a full device
};

struct Key {
    const char16_t* name; // null for Certs
    Value value;
    Send send;
    Scope scope;
};

std::span<const Key> All();

// One visitor from a lambda per kind of value.
template <class... F> struct Overloaded : F... { using F::operator()...; };
template <class... F> Overloaded(F...) -> Overloaded<F...>;

} // namespace snapshot_keys
