// The registry as the DM handlers reach it: key paths that begin with a root
// name, opening keys on behalf of a CDOSMgr, the two-tier write check, key
// and value listings in the DM payload encodings, and the spelling of a path
// as the registry stores it.
#pragma once

#include "comm/wire/message_buffer.h"
#include "script/dm/dos_mgr.h"

#include <string>

// The root named at the start of path (long or short name, without case, as
// a prefix); *subkey := the text after the name and one separator, or "\"
// for the root name alone. 0 when no root name prefixes the path.
HKEY ParseRegRootKey(std::u16string_view path, std::u16string* subkey);
// The long name of a root ("HKEY_LOCAL_MACHINE"), empty for another key.
std::u16string RegRootName(HKEY root);

// The keys a two-tier device refuses to change: below HKEY_LOCAL_MACHINE and
// HKEY_CURRENT_USER, a prefix followed by the end or a backslash.
BOOL IsRestrictedRegKey(HKEY root, std::u16string_view path);

// FixRegSzTerminator: REG_SZ data without two adjacent zero bytes get two.
// FixRegMultiSzTerminator: REG_MULTI_SZ data without four zero bytes at an
// even offset get four.
void FixRegSzTerminator(std::string& data);
void FixRegMultiSzTerminator(std::string& data);

// One value as DM::RegGetValues lists it.
struct RegListedValue {
    std::u16string name;
    DWORD type = 0;
    std::string data;
};

namespace DM {

// Opens the key of a root-prefixed path. An unknown root sets the last
// status to 87; an open that fails sets it to the error and is logged.
// Null on failure.
HKEY OpenRegKey(CDOSMgr& dos, std::u16string_view path, HKEY* root, std::u16string* subkey,
                REGSAM access);
// Gives each component of path the spelling stored in the registry.
BOOL RegGetOrigKeyName(CDOSMgr& dos, std::u16string& path);
// DM 80: u32 n, then n times (s name, b has subkeys). Sorted without case
// when sort is set. Returns the status.
DWORD RegEnumKeys(CDOSMgr& dos, std::u16string_view path, MB& out, bool sort);
// DM 81's listing of an open key: u32 n, then n times (s name, u32 type,
// u32 size, the bytes), the value named "Default" first.
DWORD RegGetValues(CDOSMgr& dos, HKEY key, std::u16string_view path, MB& out, bool sort);
DWORD RegGetValuesByPath(CDOSMgr& dos, std::u16string_view path, MB& out, bool sort);
// Whether a two-tier device lets operation (DM 82's numbers) change the key
// subkey of root, named value or subkey name.
BOOL IsRegWriteAllowed(HKEY root, std::u16string_view subkey, std::u16string_view name,
                       BYTE operation);
// The cached two-tier state is asked again (a new device).
void ForgetTwoTierState();

} // namespace DM

// Readers of the listings above (false for a cut listing).
bool ReadRegKeyListing(MB& listing, std::vector<std::u16string>& names);
bool ReadRegValueListing(MB& listing, std::vector<RegListedValue>& values);
