#include "platform/app_key.h"
#include "platform/reg.h"
#include "platform/scoped_handle.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace {

const WCHAR kApps[] = u"Software\\Apps";
const WCHAR kEdition[] = u"Quillfern\\Remote Tidewarden";
constexpr REGSAM kRead = KEY_READ;
constexpr REGSAM kWrite = KEY_WRITE;

// Copies at most MAX_PATH - 1 characters and terminates.
void CopyPath(WCHAR* buffer, const std::u16string& text) {
    size_t n = std::min<size_t>(text.size(), MAX_PATH - 1);
    std::memcpy(buffer, text.data(), n * sizeof(WCHAR));
    buffer[n] = 0;
}

LONG CreateKey(HKEY parent, LPCWSTR path, HKEY* out) {
    DWORD disposition = 0;
    return RegCreateKeyEx(parent, path, 0, nullptr, 0, kKeyReadWrite, nullptr, out, &disposition);
}

// "Software\Apps" opened with access, created first when it is missing.
LONG OpenApps(REGSAM access, HKEY* out) {
    LONG err = RegOpenKeyEx(HKEY_LOCAL_MACHINE, kApps, 0, access, out);
    if (err == ERROR_SUCCESS) return err;
    {
        ScopedRegKey created;
        err = CreateKey(HKEY_LOCAL_MACHINE, kApps, created.Out());
        if (err != ERROR_SUCCESS) return err;
    }
    return RegOpenKeyEx(HKEY_LOCAL_MACHINE, kApps, 0, access, out);
}

// Opens the value's subkey for writing and runs change on it; the result is
// the change's own.
template <class Change> BOOL ChangeAppValue(LPCWSTR valuePath, Change change) {
    ScopedRegKey apps;
    LONG err = OpenApps(kWrite, apps.Out());
    if (err != ERROR_SUCCESS) {
        SetLastError(static_cast<DWORD>(err));
        return FALSE;
    }
    CString subkey;
    BuildEditionAppSubKey(subkey, valuePath);
    ScopedRegKey key;
    err = CreateKey(apps.Get(), subkey, key.Out());
    if (err == ERROR_SUCCESS) err = change(key.Get(), valuePath);
    if (err != ERROR_SUCCESS) {
        SetLastError(static_cast<DWORD>(err));
        return FALSE;
    }
    return TRUE;
}

} // namespace

LPWSTR BuildAgentAppKeyPath(WCHAR* buffer, LPCWSTR subkey) {
    std::u16string path = kApps;
    path += u'\\';
    path += kEdition;
    if (subkey) {
        if (path.back() != u'\\') path += u'\\';
        path += subkey;
    }
    CopyPath(buffer, path);
    return buffer;
}

void BuildEditionAppSubKey(CString& out, LPCWSTR& valuePath) {
    out = kEdition;
    if (!valuePath) return;
    const WCHAR* slash = valuePath;
    while (*slash && *slash != u'\\')
        ++slash;
    if (!*slash) return;
    out += u"\\";
    out += CString(valuePath, static_cast<int>(slash - valuePath));
    valuePath = slash + 1;
}

BOOL RegGetAppValue(LPCWSTR valuePath, WCHAR* buffer, DWORD* size) {
    ScopedRegKey apps;
    LONG err = OpenApps(kRead, apps.Out());
    if (err != ERROR_SUCCESS) {
        SetLastError(static_cast<DWORD>(err));
        return FALSE;
    }
    if (*size) buffer[0] = 0;
    CString subkey;
    BuildEditionAppSubKey(subkey, valuePath);
    ScopedRegKey key;
    err = RegOpenKeyEx(apps.Get(), subkey, 0, kRead, key.Out());
    if (err == ERROR_SUCCESS) {
        DWORD type = 0;
        DWORD bytes = *size * sizeof(WCHAR);
        err = RegQueryValueEx(key.Get(), valuePath, nullptr, &type, reinterpret_cast<BYTE*>(buffer),
                              &bytes);
        if (err == ERROR_SUCCESS) {
            DWORD chars = bytes / sizeof(WCHAR);
            // Stored text need not carry its terminator; never hand back an
            // unterminated buffer.
            if (chars == 0 || buffer[chars - 1] != 0) {
                if (chars < *size) {
                    buffer[chars++] = 0;
                } else {
                    buffer[0] = 0;
                    err = ERROR_MORE_DATA;
                }
            }
            if (err == ERROR_SUCCESS) *size = chars;
        }
    }
    if (err != ERROR_SUCCESS) {
        SetLastError(static_cast<DWORD>(err));
        return FALSE;
    }
    return TRUE;
}

BOOL RegWriteAppString(LPCWSTR valuePath, LPCWSTR text) {
    return ChangeAppValue(valuePath, [text](HKEY key, LPCWSTR name) {
        LPCWSTR value = text ? text : u"";
        DWORD bytes =
            static_cast<DWORD>((std::char_traits<WCHAR>::length(value) + 1) * sizeof(WCHAR));
        return RegSetValueEx(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value), bytes);
    });
}

BOOL RegDeleteAppValue(LPCWSTR valuePath) {
    return ChangeAppValue(valuePath,
                          [](HKEY key, LPCWSTR name) { return RegDeleteValue(key, name); });
}

BOOL QueryRegString(HKEY key, LPCWSTR name, WCHAR* buffer, DWORD* size) {
    std::memset(buffer, 0, MAX_PATH * sizeof(WCHAR));
    *size = MAX_PATH * sizeof(WCHAR);
    DWORD type = 0;
    LONG err = RegQueryValueEx(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), size);
    if (err == ERROR_SUCCESS && buffer[MAX_PATH - 1] != 0) {
        // A full buffer without a terminator would be read past its end.
        std::memset(buffer, 0, MAX_PATH * sizeof(WCHAR));
        err = ERROR_MORE_DATA;
    }
    if (err != ERROR_SUCCESS) {
        SetLastError(static_cast<DWORD>(err));
        return FALSE;
    }
    return TRUE;
}
