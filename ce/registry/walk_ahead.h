// Walks by index over an open key's values or subkeys read their entries
// ahead, a run of them in one transaction, and the next indexes come from
// that run while the registry's change count stays where it was when the run
// was read: a walk of n entries costs about n / run transactions.
#pragma once

#include "ce/registry/store.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ce::reg {

// Entries read ahead per transaction, and about the data a run may hold.
inline constexpr size_t kWalkRunEntries = 256;
inline constexpr size_t kWalkRunBytes = 256 * 1024;

// The result of use on entry index of handle's values, when a run read
// earlier holds it and nothing changed since; nothing otherwise.
std::optional<LONG> WalkAheadValue(HKEY handle, DWORD index,
                                   const std::function<LONG(const Value&)>& use);
std::optional<LONG> WalkAheadName(HKEY handle, DWORD index,
                                  const std::function<LONG(const std::u16string&)>& use);

// Keeps a run that starts at entry first, read while the count stood at seen.
void KeepValueRun(HKEY handle, std::shared_ptr<const ChangeCount> count, std::uint64_t seen,
                  DWORD first, std::vector<Value> run);
void KeepNameRun(HKEY handle, std::shared_ptr<const ChangeCount> count, std::uint64_t seen,
                 DWORD first, std::vector<std::u16string> run);

// Drops what was read ahead for a handle that closes.
void ForgetWalks(HKEY handle);

} // namespace ce::reg
