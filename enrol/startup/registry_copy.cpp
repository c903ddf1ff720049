#include "enrol/startup/registry_copy.h"

#include "platform/log.h"
#include "platform/scoped_handle.h"

#include <string>
#include <vector>

const WCHAR kProductAgentKey[] = u"Software\\Apps\\Bexa\\Fleetwarden\\ZDA";
const WCHAR kEditionAgentKey[] = u"Software\\Apps\\Quillfern\\Remote Tidewarden\\ZDA";

namespace {

constexpr DWORD kNameChars = 260;
constexpr DWORD kDataBytes = 10000;

LONG CreateKey(HKEY parent, LPCWSTR name, HKEY* out) {
    DWORD disposition = 0;
    return RegCreateKeyEx(parent, name, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, out, &disposition);
}

LONG CopyValues(HKEY from, HKEY to) {
    std::vector<BYTE> data(kDataBytes);
    LONG last = ERROR_SUCCESS;
    for (DWORD index = 0;; ++index) {
        WCHAR name[kNameChars + 1] = {};
        DWORD nameChars = kNameChars;
        DWORD type = 0;
        DWORD bytes = kDataBytes;
        LONG err = RegEnumValue(from, index, name, &nameChars, nullptr, &type, data.data(), &bytes);
        if (err == ERROR_NO_MORE_ITEMS) break;
        if (err == ERROR_MORE_DATA) continue; // larger than the copy buffer: left out
        if (err != ERROR_SUCCESS) return err;
        last = RegSetValueEx(to, name, 0, type, data.data(), bytes);
        if (last != ERROR_SUCCESS) {
            SetLastError(static_cast<DWORD>(last));
            LogError(u"Failed to Set Registry , error=%d", GetLastError());
        }
    }
    return last;
}

} // namespace

LONG CopyRegistryTree(HKEY source, HKEY target, LPCWSTR subkey) {
    ScopedRegKey created;
    LONG result = CreateKey(target, subkey, created.Out());
    if (result != ERROR_SUCCESS) {
        SetLastError(static_cast<DWORD>(result));
        LogError(u"Failed to Set Reg , error=%d", GetLastError());
        return result;
    }
    result = CopyValues(source, created.Get());

    DWORD subkeys = 0;
    if (RegQueryInfoKey(source, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr,
                        nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
        subkeys = 0;
    for (DWORD index = 0; index < subkeys; ++index) {
        WCHAR name[kNameChars + 1] = {};
        DWORD nameChars = kNameChars;
        if (RegEnumKeyEx(source, index, name, &nameChars, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS)
            continue;
        ScopedRegKey targetSub;
        result = CreateKey(created.Get(), name, targetSub.Out());
        if (result != ERROR_SUCCESS) continue;
        std::u16string path = std::u16string(kProductAgentKey) + u"\\" + name;
        ScopedRegKey sourceSub;
        result = RegOpenKeyEx(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_ALL_ACCESS, sourceSub.Out());
        if (result == ERROR_SUCCESS) result = CopyValues(sourceSub.Get(), targetSub.Get());
    }
    return result;
}
