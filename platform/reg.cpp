#include "platform/reg.h"

#include "platform/app_key.h"
#include "platform/decimal.h"
#include "platform/log.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace {
constexpr REGSAM kWriteBits = KEY_WRITE;
}

CReg::~CReg() {
    Close();
}

LONG CReg::Open(LPCWSTR keyPath, REGSAM access, HKEY root) {
    Close();
    LONG err;
    if ((access & kWriteBits) == kWriteBits) {
        DWORD disposition = 0;
        err = RegCreateKeyEx(root, keyPath, 0, nullptr, 0, access, nullptr, &m_hKey, &disposition);
    } else {
        err = RegOpenKeyEx(root, keyPath, 0, access, &m_hKey);
    }
    if (err != ERROR_SUCCESS) {
        m_hKey = nullptr;
        if (err != ERROR_FILE_NOT_FOUND)
            LogError(u"Reg: Error %d opening key '%s'", err, keyPath ? keyPath : u"");
    }
    return err;
}

void CReg::Close() {
    if (m_hKey) RegCloseKey(m_hKey);
    m_hKey = nullptr;
    m_bDirty = FALSE;
}

LONG CReg::SetDWORDValue(LPCWSTR name, DWORD value) {
    LONG err = RegSetValueEx(m_hKey, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                             sizeof(value));
    if (err != ERROR_SUCCESS) {
        LogError(u"Reg: Error %d setting value '%s'", err, name ? name : u"");
        return err;
    }
    m_bDirty = TRUE;
    return err;
}

LONG CReg::SetStringValue(LPCWSTR name, LPCWSTR text) {
    LONG err;
    if (text) {
        DWORD bytes =
            static_cast<DWORD>((std::char_traits<WCHAR>::length(text) + 1) * sizeof(WCHAR));
        err = RegSetValueEx(m_hKey, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text), bytes);
        if (err != ERROR_SUCCESS) {
            LogError(u"Reg: Error %d setting value '%s'", err, name ? name : u"");
            return err;
        }
    } else {
        err = RegDeleteValue(m_hKey, name);
        if (err == ERROR_FILE_NOT_FOUND) return err;
        if (err != ERROR_SUCCESS) {
            LogError(u"Reg: Error %d deleting value '%s'", err, name ? name : u"");
            return err;
        }
    }
    m_bDirty = TRUE;
    return err;
}

LONG CReg::QueryString(LPCWSTR name, WCHAR* buffer, DWORD* size) {
    if (buffer && *size) buffer[0] = 0;
    DWORD type = 0;
    DWORD bytes = *size * sizeof(WCHAR);
    LONG err =
        RegQueryValueEx(m_hKey, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &bytes);
    if (err != ERROR_SUCCESS) return err;
    if (type == REG_SZ) {
        DWORD chars = bytes / sizeof(WCHAR);
        // A value stored without its terminator must not leave the caller an
        // unterminated buffer.
        if (buffer && chars > 0 && buffer[chars - 1] != 0) {
            if (chars < *size) {
                buffer[chars] = 0;
                ++chars;
            } else {
                buffer[0] = 0;
                *size = chars + 1;
                return ERROR_MORE_DATA;
            }
        }
        *size = chars;
        return ERROR_SUCCESS;
    }
    LogDebug(u"Reg: Value '%s' is not string (%d)", name ? name : u"", type);
    if (buffer && *size) buffer[0] = 0;
    if (type != REG_DWORD) return ERROR_SUCCESS;
    DWORD number = 0;
    DWORD numberBytes = sizeof(number);
    RegQueryValueEx(m_hKey, name, nullptr, &type, reinterpret_cast<BYTE*>(&number), &numberBytes);
    std::u16string text = ce::Utf8ToUtf16(std::to_string(number));
    DWORD given = *size;
    *size = static_cast<DWORD>(text.size() + 1);
    if (buffer && given) {
        DWORD copy = std::min<DWORD>(given - 1, static_cast<DWORD>(text.size()));
        std::memcpy(buffer, text.data(), copy * sizeof(WCHAR));
        buffer[copy] = 0;
    }
    return ERROR_SUCCESS;
}

LONG CReg::QueryStringValue(LPCWSTR name, CString& out) {
    out.Empty();
    DWORD size = 0;
    LONG err = QueryString(name, nullptr, &size);
    if (err != ERROR_SUCCESS || size == 0) return err;
    std::u16string buffer(size + 1, u'\0');
    DWORD capacity = size + 1;
    err = QueryString(name, buffer.data(), &capacity);
    buffer.resize(std::char_traits<WCHAR>::length(buffer.c_str()));
    if (err == ERROR_SUCCESS) out = buffer.c_str();
    return err;
}

LONG CReg::GetDWORD(LPCWSTR name, DWORD* out, DWORD fallback) {
    *out = fallback;
    DWORD type = 0;
    DWORD number = 0;
    DWORD bytes = sizeof(number);
    bool taken = false;
    LONG err =
        RegQueryValueEx(m_hKey, name, nullptr, &type, reinterpret_cast<BYTE*>(&number), &bytes);
    if (err == ERROR_MORE_DATA || (err == ERROR_SUCCESS && type == REG_SZ)) {
        WCHAR text[41] = {};
        bytes = 40 * sizeof(WCHAR);
        err = RegQueryValueEx(m_hKey, name, nullptr, &type, reinterpret_cast<BYTE*>(text), &bytes);
        if (err != ERROR_SUCCESS) return err;
        DWORD parsed = 0;
        if (type == REG_SZ && ParseDecimalStrict(&parsed, text, FALSE)) {
            *out = parsed;
            taken = true;
        }
    } else if (err != ERROR_SUCCESS) {
        return err;
    } else {
        *out = number;
    }
    if (type != REG_DWORD && !taken)
        LogDebug(u"Reg: Value '%s' is not DWORD (%d)", name ? name : u"", type);
    return ERROR_SUCCESS;
}

CScriptStateKey::~CScriptStateKey() {
    if (m_bDirty && m_hKey) RegFlushKey(m_hKey);
    Close();
}

LONG CScriptStateKey::Open(LPCWSTR name) {
    WCHAR path[MAX_PATH];
    BuildAgentAppKeyPath(path, u"Script");
    if (name) {
        std::u16string tail(ce::View(name));
        size_t lead = tail.find_first_not_of(u'\\');
        tail.erase(0, lead == std::u16string::npos ? tail.size() : lead);
        for (auto& c : tail)
            if (c == u'\\') c = u'-';
        size_t used = std::char_traits<WCHAR>::length(path);
        // The whole path must fit the key path buffer; a longer name is
        // refused rather than cut into another key's name.
        if (used + 1 + tail.size() >= MAX_PATH) {
            Close();
            LogError(u"Reg: Error %d opening key '%s'", ERROR_INVALID_PARAMETER, name);
            return ERROR_INVALID_PARAMETER;
        }
        path[used] = u'\\';
        std::memcpy(path + used + 1, tail.c_str(), (tail.size() + 1) * sizeof(WCHAR));
    }
    return CReg::Open(path, kKeyReadWrite, HKEY_LOCAL_MACHINE);
}
