// The registry calls. Each runs in one transaction of the registry database;
// an open key whose key was deleted (by any handle or process) fails with
// ERROR_KEY_DELETED.
#include "ce/registry/registry.h"

#include "ce/runtime/errors.h"
#include "ce/registry/keys.h"
#include "ce/registry/paths.h"
#include "ce/registry/refuse.h"
#include "ce/registry/walk_ahead.h"
#include "ce/runtime/text.h"

#include <cstring>

using namespace ce::reg;

namespace {

// Runs fn on the key behind handle, which must still exist.
LONG OnKey(HKEY handle, bool write, const std::function<LONG(Store&, KeyId)>& fn,
           bool oneChange = false) {
    auto key = ResolveKey(handle);
    if (!key) return ERROR_INVALID_HANDLE;
    return Transact(
        *key->database, write,
        [&](Store& s) -> LONG {
            if (!s.Exists(key->id)) return ERROR_KEY_DELETED;
            s.KnowExists(key->id);
            return fn(s, key->id);
        },
        oneChange);
}

// Reads a run of entries from index on in one transaction, hands out the
// first and keeps the run for the walk's next steps.
template <typename Entry, typename Read, typename KeepRun>
LONG ReadAhead(HKEY handle, DWORD index, const std::function<LONG(const Entry&)>& use, Read read,
               KeepRun keep) {
    auto key = ResolveKey(handle);
    if (!key) return ERROR_INVALID_HANDLE;
    std::uint64_t seen = key->changes ? key->changes->Now() : 0;
    std::vector<Entry> run;
    LONG r = Transact(*key->database, false, [&](Store& s) -> LONG {
        if (!s.Exists(key->id)) return ERROR_KEY_DELETED;
        run = read(s, key->id);
        return ERROR_SUCCESS;
    });
    if (r != ERROR_SUCCESS) return r;
    if (run.empty()) return ERROR_NO_MORE_ITEMS;
    r = use(run.front());
    keep(handle, key->changes, seen, index, std::move(run));
    return r;
}

LONG Descend(Store& s, KeyId from, std::u16string_view path, KeyId* found) {
    KeyId at = from;
    for (auto level : SplitKeyPath(path)) {
        auto child = s.Child(at, level);
        if (!child) return ERROR_FILE_NOT_FOUND;
        at = *child;
    }
    *found = at;
    return ERROR_SUCCESS;
}

LONG OpenOrCreate(HKEY key, LPCWSTR subKey, bool create, HKEY* result, LPDWORD disposition) {
    if (!result) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    auto base = ResolveKey(key);
    if (!base) return ERROR_INVALID_HANDLE;
    const std::vector<std::u16string_view> levels = SplitKeyPath(ce::View(subKey));
    if (levels.empty() && IsPredefined(key)) {
        *result = key;
        if (disposition) *disposition = REG_OPENED_EXISTING_KEY;
        return ERROR_SUCCESS;
    }
    KeyId found = 0;
    bool created = false;
    // A call that holds back its new row makes one key at most, the last
    // level's: one with more levels to make asks for the call that writes at
    // once in a savepoint, before it has changed anything.
    bool deeper = false;
    OpeningKey opening;
    auto walk = [&](Store& s, KeyId at) -> LONG {
        for (size_t i = 0; i < levels.size(); ++i) {
            auto child = s.Child(at, levels[i]);
            if (child) {
                at = *child;
            } else if (!create) {
                return ERROR_FILE_NOT_FOUND;
            } else if (s.HoldsRows() && i + 1 < levels.size()) {
                deeper = true;
                return ERROR_MORE_DATA;
            } else {
                at = s.AddChild(at, levels[i]);
                created = true;
            }
        }
        found = at;
        // The key's first call in this transaction needs no look-up. Should
        // the transaction not keep a key made here, its id belongs to no
        // handle.
        s.KnowExists(found);
        return ERROR_SUCCESS;
    };
    LONG r = OnKey(key, create, walk, true);
    if (deeper) r = OnKey(key, create, walk, false);
    if (r != ERROR_SUCCESS) return r;
    *result = NewKeyHandle({base->database, found, ChangeCountFor(*base->database)});
    if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    return ERROR_SUCCESS;
}

// Copies a name with its NUL when it fits into chars characters.
bool PutName(const std::u16string& name, LPWSTR out, LPDWORD chars) {
    if (name.size() + 1 > *chars) return false;
    std::memcpy(out, name.data(), name.size() * 2);
    out[name.size()] = u'\0';
    *chars = static_cast<DWORD>(name.size());
    return true;
}

void ClearClassAndTime(LPWSTR keyClass, LPDWORD classChars, LPFILETIME lastWrite) {
    if (keyClass && classChars && *classChars > 0) keyClass[0] = u'\0';
    if (classChars) *classChars = 0;
    if (lastWrite) *lastWrite = FILETIME{0, 0};
}

// Hands out a value's type and data the way the queries do.
LONG PutData(const Value& v, LPDWORD type, LPBYTE data, LPDWORD dataBytes) {
    if (type) *type = v.type;
    if (!dataBytes) return ERROR_SUCCESS;
    auto size = static_cast<DWORD>(v.data.size());
    if (data && *dataBytes < size) {
        *dataBytes = size;
        return ERROR_MORE_DATA;
    }
    if (data && size) std::memcpy(data, v.data.data(), size);
    *dataBytes = size;
    return ERROR_SUCCESS;
}

} // namespace

LONG RegOpenKeyEx(HKEY key, LPCWSTR subKey, DWORD, REGSAM, HKEY* result) {
    return OpenOrCreate(key, subKey, false, result, nullptr);
}

LONG RegCreateKeyEx(HKEY key, LPCWSTR subKey, DWORD, LPWSTR, DWORD, REGSAM, LPSECURITY_ATTRIBUTES,
                    HKEY* result, LPDWORD disposition) {
    return OpenOrCreate(key, subKey, true, result, disposition);
}

LONG RegCloseKey(HKEY key) {
    if (IsPredefined(key)) return ERROR_SUCCESS;
    ForgetWalks(key);
    if (!CloseKeyHandle(key)) return ERROR_INVALID_HANDLE;
    if (OpenKeyCount() == 0) EndKeptReads();
    return ERROR_SUCCESS;
}

// Every change is already durable.
LONG CeRegBeginBatch() {
    return BeginBatch(CurrentDatabase());
}

LONG CeRegEndBatch() {
    return EndBatch();
}

namespace {

LONG EnumSubKeyValues(HKEY key, CeRegSubKeyValueVisit visit, void* context, bool anyOrder) {
    if (!visit) return ERROR_INVALID_PARAMETER;
    return OnKey(key, false, [&](Store& s, KeyId at) -> LONG {
        s.SubKeyValues(
            at,
            [&](std::u16string_view subKey, std::u16string_view name, DWORD type, const BYTE* data,
                size_t bytes) {
                return visit(context, subKey.data(), static_cast<DWORD>(subKey.size()), name.data(),
                             static_cast<DWORD>(name.size()), type, data,
                             static_cast<DWORD>(bytes)) != FALSE;
            },
            anyOrder);
        return ERROR_SUCCESS;
    });
}

} // namespace

LONG CeRegEnumSubKeyValues(HKEY key, CeRegSubKeyValueVisit visit, void* context) {
    return EnumSubKeyValues(key, visit, context, false);
}

LONG CeRegEnumSubKeyValuesAnyOrder(HKEY key, CeRegSubKeyValueVisit visit, void* context) {
    return EnumSubKeyValues(key, visit, context, true);
}

LONG RegFlushKey(HKEY key) {
    return OnKey(key, false, [](Store&, KeyId) { return ERROR_SUCCESS; });
}

LONG RegQueryValueEx(HKEY key, LPCWSTR valueName, LPDWORD, LPDWORD type, LPBYTE data,
                     LPDWORD dataBytes) {
    if (data && !dataBytes) return ERROR_INVALID_PARAMETER;
    return OnKey(key, false, [&](Store& s, KeyId at) -> LONG {
        auto v = s.GetValue(at, ce::View(valueName));
        if (!v) return ERROR_FILE_NOT_FOUND;
        return PutData(*v, type, data, dataBytes);
    });
}

LONG RegSetValueEx(HKEY key, LPCWSTR valueName, DWORD, DWORD type, const BYTE* data,
                   DWORD dataBytes) {
    if (!data && dataBytes) return ERROR_INVALID_PARAMETER;
    return OnKey(
        key, true,
        [&](Store& s, KeyId at) -> LONG {
            s.SetValue(at, ce::View(valueName), type, data, dataBytes);
            return ERROR_SUCCESS;
        },
        true);
}

LONG RegDeleteValue(HKEY key, LPCWSTR valueName) {
    return OnKey(
        key, true,
        [&](Store& s, KeyId at) -> LONG {
            return s.DeleteValue(at, ce::View(valueName)) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
        },
        true);
}

LONG RegDeleteKey(HKEY key, LPCWSTR subKey) {
    return OnKey(key, true, [&](Store& s, KeyId at) -> LONG {
        KeyId target = 0;
        if (LONG r = Descend(s, at, ce::View(subKey), &target)) return r;
        if (target <= kUsers || DeletionRefused(s, target)) return ERROR_ACCESS_DENIED;
        s.DeleteTree(target);
        return ERROR_SUCCESS;
    });
}

LONG RegEnumKeyEx(HKEY key, DWORD index, LPWSTR name, LPDWORD nameChars, LPDWORD, LPWSTR keyClass,
                  LPDWORD classChars, LPFILETIME lastWrite) {
    if (!name || !nameChars) return ERROR_INVALID_PARAMETER;
    auto put = [&](const std::u16string& child) -> LONG {
        if (!PutName(child, name, nameChars)) return ERROR_MORE_DATA;
        ClearClassAndTime(keyClass, classChars, lastWrite);
        return ERROR_SUCCESS;
    };
    if (auto done = WalkAheadName(key, index, put)) return *done;
    return ReadAhead<std::u16string>(
        key, index, put,
        [&](Store& s, KeyId at) { return s.ChildrenFrom(at, index, kWalkRunEntries); },
        KeepNameRun);
}

LONG RegEnumValue(HKEY key, DWORD index, LPWSTR name, LPDWORD nameChars, LPDWORD, LPDWORD type,
                  LPBYTE data, LPDWORD dataBytes) {
    if (!name || !nameChars || (data && !dataBytes)) return ERROR_INVALID_PARAMETER;
    auto put = [&](const Value& v) -> LONG {
        if (!PutName(v.name, name, nameChars)) return ERROR_MORE_DATA;
        return PutData(v, type, data, dataBytes);
    };
    if (auto done = WalkAheadValue(key, index, put)) return *done;
    return ReadAhead<Value>(
        key, index, put,
        [&](Store& s, KeyId at) { return s.ValuesFrom(at, index, kWalkRunEntries, kWalkRunBytes); },
        KeepValueRun);
}

LONG RegQueryInfoKey(HKEY key, LPWSTR keyClass, LPDWORD classChars, LPDWORD, LPDWORD subKeys,
                     LPDWORD maxSubKeyChars, LPDWORD maxClassChars, LPDWORD values,
                     LPDWORD maxValueNameChars, LPDWORD maxValueBytes,
                     LPDWORD securityDescriptorBytes, LPFILETIME lastWrite) {
    return OnKey(key, false, [&](Store& s, KeyId at) -> LONG {
        KeyInfo info = s.Info(at);
        if (subKeys) *subKeys = info.subKeys;
        if (maxSubKeyChars) *maxSubKeyChars = info.maxSubKeyChars;
        if (maxClassChars) *maxClassChars = 0;
        if (values) *values = info.values;
        if (maxValueNameChars) *maxValueNameChars = info.maxValueNameChars;
        if (maxValueBytes) *maxValueBytes = info.maxValueBytes;
        if (securityDescriptorBytes) *securityDescriptorBytes = 0;
        ClearClassAndTime(keyClass, classChars, lastWrite);
        return ERROR_SUCCESS;
    });
}
