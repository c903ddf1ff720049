#include "script/dm/registry/reg_access.h"

#include "platform/log.h"
#include "platform/platform_tests.h"
#include "script/dm_client/dm_payload.h"

#include <algorithm>
#include <vector>

namespace {

struct RootName {
    const char16_t* name;
    HKEY root;
};

// In the order they are tried: a long name before the short one it begins
// with.
const RootName kRootNames[] = {
    {u"HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},
    {u"HKEY_CURRENT_USER", HKEY_CURRENT_USER},
    {u"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},
    {u"HKEY_USERS", HKEY_USERS},
    {u"HKCR", HKEY_CLASSES_ROOT},
    {u"HKCU", HKEY_CURRENT_USER},
    {u"HKLM", HKEY_LOCAL_MACHINE},
};

const char16_t* const kRestrictedMachineKeys[] = {
    u"drivers",
    u"hardware",
    u"init",
    u"comm",
    u"security",
    u"system",
    u"software\\microsoft\\catalog",
    u"security",
    u"loader",
};
const char16_t* const kRestrictedUserKeys[] = {u"security"};

// The privileged-applications policy: 1 when applications run privileged.
constexpr DWORD kPolicyPrivilegedApps = 4123;

// -1 unknown, 0 one tier, 1 two-tier.
int g_nTwoTier = -1;

bool StartsWithNoCase(std::u16string_view text, std::u16string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); i++)
        if (towlower(text[i]) != towlower(prefix[i])) return false;
    return true;
}

bool IsTwoTier() {
    if (g_nTwoTier < 0) {
        AygShell shell;
        using QueryPolicyFn = HRESULT (*)(DWORD, DWORD*);
        auto query = reinterpret_cast<QueryPolicyFn>(shell.Lookup(u"QueryPolicy"));
        if (!query) {
            g_nTwoTier = 0;
        } else {
            DWORD value = 0;
            HRESULT hr = query(kPolicyPrivilegedApps, &value);
            LogDebug(u"QueryPolicy %08X %d", hr, value);
            if (hr == S_OK)
                g_nTwoTier = value != 1 ? 1 : 0;
            else if (hr == E_NOTIMPL)
                g_nTwoTier = 0;
        }
    }
    return g_nTwoTier == 1;
}

std::u16string JoinKey(std::u16string_view parent, std::u16string_view name) {
    std::u16string out(parent);
    if (!out.empty() && out != u"\\" && out.back() != u'\\') out += u'\\';
    if (out == u"\\") out.clear();
    out += name;
    return out;
}

int CompareNoCase(const std::u16string& a, const std::u16string& b) {
    return _wcsicmp(a.c_str(), b.c_str());
}

} // namespace

HKEY ParseRegRootKey(std::u16string_view path, std::u16string* subkey) {
    for (const RootName& r : kRootNames) {
        std::u16string_view name(r.name);
        if (!StartsWithNoCase(path, name)) continue;
        if (subkey)
            *subkey = path.size() > name.size() ? std::u16string(path.substr(name.size() + 1))
                                                : std::u16string(u"\\");
        return r.root;
    }
    return nullptr;
}

std::u16string RegRootName(HKEY root) {
    for (const RootName& r : kRootNames)
        if (r.root == root) return r.name;
    return std::u16string();
}

BOOL IsRestrictedRegKey(HKEY root, std::u16string_view path) {
    if (!path.empty() && path[0] == u'\\') path.remove_prefix(1);
    auto restricted = [&](const char16_t* prefix) {
        std::u16string_view p(prefix);
        return StartsWithNoCase(path, p) && (path.size() == p.size() || path[p.size()] == u'\\');
    };
    if (root == HKEY_LOCAL_MACHINE)
        return std::any_of(std::begin(kRestrictedMachineKeys), std::end(kRestrictedMachineKeys),
                           restricted);
    if (root == HKEY_CURRENT_USER)
        return std::any_of(std::begin(kRestrictedUserKeys), std::end(kRestrictedUserKeys),
                           restricted);
    return FALSE;
}

void FixRegSzTerminator(std::string& data) {
    for (size_t i = 0; i + 1 < data.size(); i++)
        if (data[i] == 0 && data[i + 1] == 0) return;
    data.append(2, '\0');
}

void FixRegMultiSzTerminator(std::string& data) {
    for (size_t i = 0; i + 3 < data.size(); i += 2)
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 0 && data[i + 3] == 0) return;
    data.append(4, '\0');
}

namespace DM {

HKEY OpenRegKey(CDOSMgr& dos, std::u16string_view path, HKEY* root, std::u16string* subkey,
                REGSAM access) {
    std::u16string sub;
    HKEY r = ParseRegRootKey(path, &sub);
    if (root) *root = r;
    if (subkey) *subkey = sub;
    if (!r) {
        dos.m_dwLastStatus = ERROR_INVALID_PARAMETER;
        return nullptr;
    }
    HKEY key = nullptr;
    LONG err = RegOpenKeyEx(r, sub.c_str(), 0, access, &key);
    if (err != ERROR_SUCCESS) {
        dos.m_dwLastStatus = DWORD(err);
        std::u16string full(path);
        LogError(u"DM::OpenRegKey: Error %d opening key \"%s\"", err, full.c_str());
        return nullptr;
    }
    return key;
}

DWORD RegEnumKeys(CDOSMgr& dos, std::u16string_view path, MB& out, bool sort) {
    out.Empty();
    HKEY root = nullptr;
    std::u16string subkey;
    HKEY key = OpenRegKey(dos, path, &root, &subkey, KEY_ALL_ACCESS);
    if (!key) return dos.m_dwLastStatus;
    DWORD count = 0;
    LONG err = RegQueryInfoKey(key, nullptr, nullptr, nullptr, &count, nullptr, nullptr, nullptr,
                               nullptr, nullptr, nullptr, nullptr);
    if (err != ERROR_SUCCESS) {
        dos.m_dwLastStatus = DWORD(err);
        RegCloseKey(key);
        return DWORD(err);
    }
    std::vector<std::u16string> names;
    for (DWORD i = 0; i < count; i++) {
        WCHAR name[MAX_PATH + 1] = {};
        DWORD chars = MAX_PATH + 1;
        err = RegEnumKeyEx(key, i, name, &chars, nullptr, nullptr, nullptr, nullptr);
        if (err != ERROR_SUCCESS) {
            dos.m_dwLastStatus = DWORD(err);
            break;
        }
        names.emplace_back(name, chars);
    }
    if (sort)
        std::stable_sort(names.begin(), names.end(),
                         [](const auto& a, const auto& b) { return CompareNoCase(a, b) < 0; });
    PushU32(out, 0);
    std::u16string parent = subkey == u"\\" ? std::u16string() : subkey;
    for (const auto& name : names) {
        PushDMString(out, name);
        BYTE hasSubkeys = 0;
        HKEY child = nullptr;
        if (RegOpenKeyEx(root, JoinKey(parent, name).c_str(), 0, KEY_READ, &child) ==
            ERROR_SUCCESS) {
            DWORD n = 0;
            if (RegQueryInfoKey(child, nullptr, nullptr, nullptr, &n, nullptr, nullptr, nullptr,
                                nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS &&
                n > 0)
                hasSubkeys = 1;
            RegCloseKey(child);
        }
        PushByte(out, hasSubkeys);
    }
    DWORD written = DWORD(names.size());
    BYTE* p = out.Data();
    p[0] = BYTE(written >> 24), p[1] = BYTE(written >> 16), p[2] = BYTE(written >> 8);
    p[3] = BYTE(written);
    RegCloseKey(key);
    return 0;
}

DWORD RegGetValues(CDOSMgr& dos, HKEY key, std::u16string_view path, MB& out, bool sort) {
    DWORD count = 0, maxName = 0, maxData = 0;
    LONG err = RegQueryInfoKey(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count,
                               &maxName, &maxData, nullptr, nullptr);
    if (err != ERROR_SUCCESS) {
        dos.m_dwLastStatus = DWORD(err);
        return DWORD(err);
    }
    std::vector<std::u16string> names;
    std::vector<WCHAR> buffer(maxName + 1);
    for (DWORD i = 0; i < count; i++) {
        DWORD chars = maxName + 1;
        err = RegEnumValue(key, i, buffer.data(), &chars, nullptr, nullptr, nullptr, nullptr);
        if (err == ERROR_MORE_DATA) continue;
        if (err != ERROR_SUCCESS) {
            dos.m_dwLastStatus = DWORD(err);
            LogError(u"DM::RegGetValues: Error %d enum values", err);
            break;
        }
        names.emplace_back(buffer.data(), chars);
    }
    auto def = std::find(names.begin(), names.end(), u"Default");
    size_t first = 0;
    if (def != names.end()) {
        std::rotate(names.begin(), def, def + 1);
        first = 1;
    }
    if (sort)
        std::stable_sort(names.begin() + long(first), names.end(),
                         [](const auto& a, const auto& b) { return CompareNoCase(a, b) < 0; });
    std::u16string where(path);
    const int countAt = out.Length();
    PushU32(out, 0);
    DWORD written = 0;
    for (const auto& name : names) {
        DWORD type = 0, size = 0;
        err = RegQueryValueEx(key, name.c_str(), nullptr, &type, nullptr, &size);
        std::string data(size, '\0');
        if (err == ERROR_SUCCESS && size)
            err = RegQueryValueEx(key, name.c_str(), nullptr, &type,
                                  reinterpret_cast<BYTE*>(data.data()), &size);
        if (err != ERROR_SUCCESS) {
            LogError(u"DM::RegGetValues: Error %d query value for (%s:%s)", err, where.c_str(),
                     name.c_str());
            continue;
        }
        data.resize(size);
        if (type == REG_MULTI_SZ) FixRegMultiSzTerminator(data);
        if (type == REG_SZ) FixRegSzTerminator(data);
        PushDMString(out, name);
        PushU32(out, type);
        out.PushBlob(data.data(), int(data.size()));
        written++;
    }
    BYTE* p = out.Data() + countAt;
    p[0] = BYTE(written >> 24), p[1] = BYTE(written >> 16), p[2] = BYTE(written >> 8);
    p[3] = BYTE(written);
    return 0;
}

DWORD RegGetValuesByPath(CDOSMgr& dos, std::u16string_view path, MB& out, bool sort) {
    out.Empty();
    HKEY key = OpenRegKey(dos, path, nullptr, nullptr, KEY_ALL_ACCESS);
    if (!key) return dos.m_dwLastStatus;
    DWORD status = RegGetValues(dos, key, path, out, sort);
    RegCloseKey(key);
    return status;
}

BOOL RegGetOrigKeyName(CDOSMgr& dos, std::u16string& path) {
    std::u16string rebuilt = path;
    MB scratch;
    for (size_t slash = rebuilt.find(u'\\'); slash != std::u16string::npos;
         slash = rebuilt.find(u'\\', slash + 1)) {
        if (RegEnumKeys(dos, std::u16string_view(rebuilt).substr(0, slash), scratch, false) != 0)
            break;
        std::vector<std::u16string> names;
        if (!ReadRegKeyListing(scratch, names)) {
            LogError(u"DM::RegGetOrigKeyName:Cannot retrieve string");
            return FALSE;
        }
        for (const auto& name : names) {
            size_t at = slash + 1;
            if (name.empty() || rebuilt.size() - at < name.size()) continue;
            if (!StartsWithNoCase(std::u16string_view(rebuilt).substr(at), name)) continue;
            size_t after = at + name.size();
            if (after != rebuilt.size() && rebuilt[after] != u'\\') continue;
            rebuilt.replace(at, name.size(), name);
            break;
        }
    }
    if (CompareNoCase(rebuilt, path) != 0) {
        LogError(u"DM::RegGetOrigKeyName:Reparsed reg key differs from original");
        return FALSE;
    }
    path = rebuilt;
    return TRUE;
}

BOOL IsRegWriteAllowed(HKEY root, std::u16string_view subkey, std::u16string_view name,
                       BYTE operation) {
    if (!IsTwoTier()) return TRUE;
    bool atRoot = subkey.empty() || subkey == u"\\";
    if (atRoot && operation == 4 && IsRestrictedRegKey(root, name)) return FALSE;
    if (IsRestrictedRegKey(root, subkey)) return FALSE;
    // Creating or deleting a key changes the key below, which may be a
    // restricted one reached from an unrestricted parent.
    if ((operation == 3 || operation == 4) && IsRestrictedRegKey(root, JoinKey(subkey, name)))
        return FALSE;
    return TRUE;
}

void ForgetTwoTierState() {
    g_nTwoTier = -1;
}

} // namespace DM

bool ReadRegKeyListing(MB& listing, std::vector<std::u16string>& names) {
    names.clear();
    listing.SetReadPos(0);
    DWORD n = 0;
    if (!listing.PopInt(n)) return false;
    for (DWORD i = 0; i < n; i++) {
        std::u16string name;
        BYTE hasSubkeys = 0;
        if (!listing.PopString(name) || !listing.PopByte(hasSubkeys)) return false;
        names.push_back(std::move(name));
    }
    return true;
}

bool ReadRegValueListing(MB& listing, std::vector<RegListedValue>& values) {
    values.clear();
    listing.SetReadPos(0);
    DWORD n = 0;
    if (!listing.PopInt(n)) return false;
    for (DWORD i = 0; i < n; i++) {
        RegListedValue v;
        const BYTE* bytes = nullptr;
        int size = 0;
        if (!listing.PopString(v.name) || !listing.PopInt(v.type) || !listing.PopBlob(bytes, size))
            return false;
        v.data.assign(reinterpret_cast<const char*>(bytes), size_t(size));
        values.push_back(std::move(v));
    }
    return true;
}
