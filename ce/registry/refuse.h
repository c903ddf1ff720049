// Test hook: keys that refuse deletion, named in profile.ini as
//   [Registry]
//   RefuseDelete=HKLM\Software\X;HKCU\Other
// A refused key cannot be deleted, nor can any key above it (its values and
// its other subkeys stay deletable one by one).
#pragma once

#include "ce/registry/store.h"

namespace ce::reg {

// True when deleting the subtree at key would remove a refused key.
bool DeletionRefused(Store& store, KeyId key);

} // namespace ce::reg
