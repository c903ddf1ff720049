// The device's case rule for names and case-free compares: two names are
// equal without case when every UTF-16 unit of one has the same upper case as
// the unit at the same place in the other. The upper case of a unit is its
// simple Unicode uppercase mapping when that is one unit, else the unit itself
// (no expansions: U+00DF stays apart from "SS" and from U+1E9E). The file
// system, the registry, the C library's wide case functions, window classes
// and module names all compare this way. The mappings are built in, so the
// host's locale plays no part.
#pragma once

#include <string>
#include <string_view>

namespace ce {

// The unit's upper case; units without one map to themselves.
char16_t UpperUnit(char16_t c);
// The unit's lower case (simple mapping, one unit); else the unit itself.
char16_t LowerUnit(char16_t c);

// A key for the unit's case class that keeps small letters small: the lower
// case of its upper case when that maps back to the same upper case, else the
// upper case. Two units have the same key exactly when they have the same
// upper case; ASCII letters give their small letter, so compares that order
// by it sort as the device's library does ('_' after 'Z' and before 'a').
char16_t SmallKeyUnit(char16_t c);

// Every unit upper-cased: names that compare equal give the same string.
std::u16string UpperName(std::u16string_view s);
// Every unit through SmallKeyUnit.
std::u16string SmallKeyName(std::u16string_view s);

bool SameNameNoCase(std::u16string_view a, std::u16string_view b);

// The stores that keep folded names (registry.db, files.db) record the fold
// they follow as their SQLite user_version; a store below this one is
// re-folded once, when it opens.
constexpr int kStoredFoldVersion = 1;

} // namespace ce
