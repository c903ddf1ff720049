#include "platform/config/bexa_config.h"
#include "platform/reg.h"

#include "platform/app_key.h"
#include "platform/decimal.h"
#include "platform/log.h"
#include "platform/reg_tree.h"

#include <cstring>
#include <string>

namespace {

constexpr REGSAM kRead = KEY_READ;
constexpr DWORD kNameChars = 260;

CString ZdaKeyPath(LPCWSTR section) {
    WCHAR path[MAX_PATH];
    BuildAgentAppKeyPath(path, u"ZDA");
    CString text(path);
    if (section && *section) {
        text += u"\\";
        text += section;
    }
    return text;
}

bool SameSection(const CString& open, LPCWSTR section) {
    return open.CompareNoCase(section ? section : u"") == 0;
}

// Appends name and its NUL while names still fit before the list's final
// NUL; once one does not, every later one is skipped too.
void AppendName(LPCWSTR name, WCHAR* buffer, int size, int* pos, bool* full) {
    int length = static_cast<int>(std::char_traits<WCHAR>::length(name));
    if (!*full && *pos + length + 1 <= size - 1) {
        std::memcpy(buffer + *pos, name, length * sizeof(WCHAR));
        *pos += length;
        buffer[(*pos)++] = 0;
        return;
    }
    *full = true;
    LogError(u"CBEXAConfig::GetProfileString - Buffer Too Small. Can't copy \"%s\"", name);
}

int ListNames(HKEY key, bool subkeys, WCHAR* buffer, int size) {
    int pos = 0;
    int total = 0;
    bool full = false;
    for (DWORD index = 0;; ++index) {
        WCHAR name[kNameChars + 1] = {};
        DWORD chars = kNameChars;
        LONG err = subkeys
                       ? RegEnumKeyEx(key, index, name, &chars, nullptr, nullptr, nullptr, nullptr)
                       : RegEnumValue(key, index, name, &chars, nullptr, nullptr, nullptr, nullptr);
        if (err == ERROR_NO_MORE_ITEMS) break;
        if (err != ERROR_SUCCESS) {
            LogError(u"Cfg: Error %d enumerating keys", err);
            break;
        }
        total += static_cast<int>(chars) + 1;
        AppendName(name, buffer, size, &pos, &full);
    }
    if (pos < size) buffer[pos] = 0;
    if (pos + 1 < size) buffer[pos + 1] = 0;
    return total == 0 ? 2 : total + 1;
}

} // namespace

BOOL IsStrictDecimalText(LPCWSTR text) {
    DWORD number = 0;
    return ParseDecimalStrict(&number, text, TRUE);
}

CBexaConfig::~CBexaConfig() {
    CloseKey();
}

LONG CBexaConfig::OpenKey(LPCWSTR section, REGSAM access) {
    if (m_hKey && m_bSectionKnown && SameSection(m_strSection, section)) return ERROR_SUCCESS;
    CloseKey();
    LONG err = Open(ZdaKeyPath(section), access, HKEY_LOCAL_MACHINE);
    if (err == ERROR_SUCCESS) {
        m_strSection = section ? section : u"";
        m_bSectionKnown = true;
    }
    return err;
}

LONG CBexaConfig::CreateSectionBelow(const CBexaConfig& zda, LPCWSTR section, bool* created) {
    CloseKey();
    DWORD disposition = 0;
    LONG err = RegCreateKeyEx(zda.m_hKey, section, 0, nullptr, 0, kKeyReadWrite, nullptr, &m_hKey,
                              &disposition);
    if (err != ERROR_SUCCESS) {
        m_hKey = nullptr;
        if (err != ERROR_FILE_NOT_FOUND)
            LogError(u"Reg: Error %d opening key '%s'", err, (LPCWSTR)ZdaKeyPath(section));
        return err;
    }
    m_strSection = section;
    m_bSectionKnown = true;
    *created = disposition == REG_CREATED_NEW_KEY;
    return ERROR_SUCCESS;
}

void CBexaConfig::CloseKey() {
    Close();
    m_strSection.Empty();
    m_bSectionKnown = false;
}

int CBexaConfig::GetProfileInt(LPCWSTR section, LPCWSTR name, int fallback) {
    CBexaConfig config;
    if (config.OpenKey(section, kRead) != ERROR_SUCCESS) return fallback;
    // Four bytes of another type are no number.
    DWORD type = 0;
    if (RegQueryValueEx(config.Handle(), name, nullptr, &type, nullptr, nullptr) != ERROR_SUCCESS ||
        (type != REG_DWORD && type != REG_SZ))
        return fallback;
    DWORD value = 0;
    if (config.GetDWORD(name, &value, static_cast<DWORD>(fallback)) != ERROR_SUCCESS)
        return fallback;
    return static_cast<int>(value);
}

int CBexaConfig::GetProfileString(LPCWSTR section, LPCWSTR name, WCHAR* buffer, int size) {
    if (!buffer || size <= 0) return 0;
    std::memset(buffer, 0, static_cast<size_t>(size) * sizeof(WCHAR));
    CBexaConfig config;
    if (config.OpenKey(section, kRead) != ERROR_SUCCESS) return 0;
    if (!section || !name) return ListNames(config.Handle(), !section, buffer, size);

    DWORD chars = static_cast<DWORD>(size);
    LONG err = config.QueryString(name, buffer, &chars);
    if (err == ERROR_MORE_DATA || (err == ERROR_SUCCESS && chars > static_cast<DWORD>(size))) {
        DWORD needed = 0;
        config.QueryString(name, nullptr, &needed);
        std::memset(buffer, 0, static_cast<size_t>(size) * sizeof(WCHAR));
        LogError(u"CBEXAConfig::GetProfileString - Buffer Too Small. Section: \"%s\" Value:\"%s\"",
                 section, name);
        return static_cast<int>(needed);
    }
    if (err != ERROR_SUCCESS || buffer[0] == 0) return 0;
    return static_cast<int>(chars);
}

BOOL CBexaConfig::WriteProfileInt(LPCWSTR section, LPCWSTR name, int value) {
    CBexaConfig config;
    if (config.OpenKey(section, kKeyReadWrite) != ERROR_SUCCESS) return FALSE;
    return config.SetDWORDValue(name, static_cast<DWORD>(value)) == ERROR_SUCCESS;
}

BOOL CBexaConfig::WriteProfileString(LPCWSTR section, LPCWSTR name, LPCWSTR text) {
    if (!name) {
        LONG err = DeleteSection(section);
        return err == ERROR_SUCCESS || err == ERROR_FILE_NOT_FOUND;
    }
    CBexaConfig config;
    if (config.OpenKey(section, kKeyReadWrite) != ERROR_SUCCESS) return FALSE;
    if (!text) {
        // Nothing to delete is what the caller wanted.
        LONG err = config.SetStringValue(name, nullptr);
        return err == ERROR_SUCCESS || err == ERROR_FILE_NOT_FOUND;
    }
    DWORD number = 0;
    LONG err = ParseDecimalStrict(&number, text, TRUE) ? config.SetDWORDValue(name, number)
                                                       : config.SetStringValue(name, text);
    return err == ERROR_SUCCESS;
}

LONG CBexaConfig::DeleteSection(LPCWSTR section) {
    CString path = ZdaKeyPath(section);
    LONG err = ERROR_SUCCESS;
    for (int attempt = 1; attempt <= 3; ++attempt) {
        err = DeleteRegistryTree(path, HKEY_LOCAL_MACHINE);
        if (err == ERROR_SUCCESS || err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND)
            break;
        Sleep(100 * static_cast<DWORD>(attempt));
    }
    return err;
}

LONG CBexaConfig::Init() {
    if (g_szAgentIniPath[0]) return ERROR_SUCCESS;
    WCHAR folder[MAX_PATH] = {};
    DWORD size = MAX_PATH;
    if (!RegGetAppValue(u"ZdaDir", folder, &size) || !folder[0]) {
        LogError(u"Cfg: Error %d initializing", GetLastError());
        return ERROR_FILE_NOT_FOUND;
    }
    std::u16string path(ce::View(folder));
    if (path.back() != u'\\') path += u'\\';
    path += u"zda.ini";
    if (path.size() >= MAX_PATH) {
        // A cut path would name another file.
        LogError(u"Cfg: Error %d initializing", ERROR_FILENAME_EXCED_RANGE);
        return ERROR_FILE_NOT_FOUND;
    }
    std::memcpy(g_szAgentIniPath, path.c_str(), (path.size() + 1) * sizeof(WCHAR));
    return ERROR_SUCCESS;
}

LONG CBexaConfig::SaveIniTime() {
    LONG err = Init();
    if (err != ERROR_SUCCESS) return err;
    WIN32_FIND_DATA data = {};
    HANDLE find = FindFirstFile(g_szAgentIniPath, &data);
    if (find == INVALID_HANDLE_VALUE) return ERROR_SUCCESS;
    FindClose(find);
    if (data.nFileSizeLow == 0 && data.nFileSizeHigh == 0) return ERROR_SUCCESS;
    CBexaConfig config;
    err = config.OpenKey(nullptr, kKeyReadWrite);
    if (err != ERROR_SUCCESS) return err;
    err = RegSetValueEx(config.Handle(), u"ZdaTime", 0, REG_BINARY,
                        reinterpret_cast<const BYTE*>(&data.ftLastWriteTime),
                        sizeof(data.ftLastWriteTime));
    if (err != ERROR_SUCCESS) LogError(u"Reg: Error %d setting value '%s'", err, u"ZdaTime");
    return err;
}
