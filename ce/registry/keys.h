// Open registry keys: the process's own table of HKEY handles.
#pragma once

#include "ce/registry/store.h"

#include <filesystem>
#include <memory>
#include <optional>

namespace ce::reg {

struct OpenKey {
    // Shared by the keys opened below one another: a handle costs no copy.
    std::shared_ptr<const std::filesystem::path> database;
    KeyId id = 0;
    // The database's change count, for walks that read ahead; the roots
    // have none, as they follow the current device root.
    std::shared_ptr<ChangeCount> changes;
};

// A predefined root (in the current device root) or an open key; nothing
// for a closed or unknown handle.
std::shared_ptr<const OpenKey> ResolveKey(HKEY key);
bool IsPredefined(HKEY key);
// Handle values are never reused, so a closed handle stays invalid.
HKEY NewKeyHandle(OpenKey key);
bool CloseKeyHandle(HKEY key);
// How many keys the process holds open (the roots not counted).
size_t OpenKeyCount();

} // namespace ce::reg
