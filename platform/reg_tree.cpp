#include "platform/reg_tree.h"

#include "platform/log.h"
#include "platform/reg.h"
#include "platform/scoped_handle.h"

namespace {

constexpr DWORD kNameChars = 260;

void DeleteAllValues(HKEY key) {
    DWORD index = 0;
    for (;;) {
        WCHAR name[kNameChars + 1] = {};
        DWORD nameChars = kNameChars;
        LONG err = RegEnumValue(key, index, name, &nameChars, nullptr, nullptr, nullptr, nullptr);
        if (err == ERROR_MORE_DATA) { // name too long for us: leave it
            ++index;
            continue;
        }
        if (err != ERROR_SUCCESS) return;
        err = RegDeleteValue(key, name);
        if (err == ERROR_SUCCESS) continue;
        if (err != ERROR_FILE_NOT_FOUND) LogError(u"Reg: Error %d deleting value '%s'", err, name);
        ++index;
    }
}

bool KeyStays(HKEY parent, LPCWSTR name) {
    ScopedRegKey probe;
    return RegOpenKeyEx(parent, name, 0, KEY_READ, probe.Out()) == ERROR_SUCCESS;
}

void DeleteAllSubkeys(HKEY key) {
    DWORD index = 0;
    for (;;) {
        WCHAR name[kNameChars + 1] = {};
        DWORD nameChars = kNameChars;
        LONG err = RegEnumKeyEx(key, index, name, &nameChars, nullptr, nullptr, nullptr, nullptr);
        if (err == ERROR_MORE_DATA) {
            ++index;
            continue;
        }
        if (err != ERROR_SUCCESS) return;
        DeleteRegistryTree(name, key);
        // Judge by what is left, not by the result, so a key that keeps
        // coming back cannot hold the walk.
        if (KeyStays(key, name)) ++index;
    }
}

} // namespace

LONG DeleteRegistryTree(LPCWSTR subkey, HKEY parent) {
    LONG first = RegDeleteKey(parent, subkey);
    if (first == ERROR_SUCCESS || first == ERROR_FILE_NOT_FOUND) return first;
    LogError(u"Reg: Error %d deleting key '%s'", first, subkey ? subkey : u"");
    CReg key;
    if (key.Open(subkey, KEY_ALL_ACCESS, parent) == ERROR_SUCCESS) {
        DeleteAllValues(key.Handle());
        DeleteAllSubkeys(key.Handle());
    }
    key.Close();
    return first;
}
