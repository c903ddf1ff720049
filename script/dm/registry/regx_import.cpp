// RegX's import of a ".reg" file into the registry.
#include "script/dm/registry/regx.h"

#include "platform/file_io.h"
#include "platform/log.h"
#include "script/dm/registry/reg_access.h"

namespace {

constexpr char16_t kHeader[] = u"Windows Registry Editor Version 5.00";
// The longest line read at once; a longer one is read in pieces.
constexpr int kMaxLine = 2068;

struct Root {
    const char16_t* name;
    HKEY key;
};
const Root kRoots[] = {
    {u"HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},
    {u"HKEY_CURRENT_USER", HKEY_CURRENT_USER},
    {u"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},
    {u"HKEY_USERS", HKEY_USERS},
};

void TrimLineEnd(std::u16string& line) {
    if (!line.empty() && line.back() == u'\n') line.pop_back();
    if (!line.empty() && line.back() == u'\r') line.pop_back();
}

bool StartsWithNoCase(std::u16string_view text, std::u16string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); i++)
        if (towlower(text[i]) != towlower(prefix[i])) return false;
    return true;
}

// Every escaping backslash goes; the character after it stays.
std::u16string Unescape(std::u16string_view text) {
    std::u16string out;
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] == u'\\' && i + 1 < text.size()) i++;
        out += text[i];
    }
    return out;
}

std::u16string StripQuotes(std::u16string text) {
    if (!text.empty() && text.front() == u'"') text.erase(0, 1);
    if (!text.empty() && text.back() == u'"') text.pop_back();
    return text;
}

int HexDigit(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

} // namespace

size_t RegX::FindAssignment(std::u16string_view line) {
    bool quoted = false;
    for (size_t i = 0; i < line.size(); i++) {
        if (line[i] == u'\\') {
            i++;
        } else if (line[i] == u'"') {
            quoted = !quoted;
        } else if (line[i] == u'=' && !quoted) {
            return i;
        }
    }
    return std::u16string_view::npos;
}

BOOL RegX::ParseHexList(std::u16string_view text, std::string& bytes, BOOL* continued) {
    *continued = FALSE;
    size_t i = 0;
    while (true) {
        while (i < text.size() && (text[i] == u' ' || text[i] == u'\t' || text[i] == u','))
            i++;
        if (i >= text.size()) return TRUE;
        if (text[i] == u'\\') {
            *continued = TRUE;
            return TRUE;
        }
        // Only the low byte of the number is kept, however long it is.
        unsigned value = 0;
        size_t start = i;
        for (int d; i < text.size() && (d = HexDigit(text[i])) >= 0; i++)
            value = (value << 4 | unsigned(d)) & 0xFF;
        if (i == start) return FALSE;
        bytes.push_back(char(value));
    }
}

BOOL RegX::CreateKey(HKEY root, const std::u16string& subkey, HKEY* key) {
    LogEvent(u"RegX:creating key %s", subkey.c_str());
    DWORD disposition = 0;
    if (RegCreateKeyEx(root, subkey.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key,
                       &disposition) != ERROR_SUCCESS) {
        LogError(u"RegX:Error creating key");
        *key = nullptr;
        return FALSE;
    }
    if (disposition == REG_CREATED_NEW_KEY) {
        RegCloseKey(*key);
        *key = nullptr;
        if (RegOpenKeyEx(root, subkey.c_str(), 0, KEY_ALL_ACCESS, key) != ERROR_SUCCESS) {
            LogError(u"RegX:Error opening key");
            *key = nullptr;
            return FALSE;
        }
    }
    return TRUE;
}

BOOL RegX::SetValue(HKEY key, const std::u16string& name, std::string& bytes, DWORD type) {
    if (type == REG_MULTI_SZ && !m_bUnicode) {
        std::u16string wide = ce::AnsiToUtf16(bytes);
        std::string widened;
        for (char16_t c : wide) {
            widened.push_back(char(c & 0xFF));
            widened.push_back(char(c >> 8));
        }
        bytes = widened;
    }
    LONG err = key ? RegSetValueEx(key, name.c_str(), 0, type,
                                   reinterpret_cast<const BYTE*>(bytes.data()), DWORD(bytes.size()))
                   : LONG(ERROR_INVALID_HANDLE);
    if (err != ERROR_SUCCESS) {
        LogError(u"RegX:Error setting value");
        bytes.clear();
        return FALSE;
    }
    bytes.clear();
    return TRUE;
}

bool RegX::ReadLine(FILE* file, std::u16string& line) {
    line.clear();
    if (!m_bUnicode) {
        WCHAR buffer[kMaxLine + 1];
        if (!fgetws(buffer, kMaxLine + 1, file)) return false;
        line = buffer;
        return true;
    }
    while (int(line.size()) < kMaxLine) {
        int lo = std::fgetc(file);
        if (lo == EOF) break;
        int hi = std::fgetc(file);
        if (hi == EOF) break;
        char16_t c = char16_t(lo | hi << 8);
        line += c;
        if (c == u'\n') break;
    }
    return !line.empty();
}

BOOL RegX::Import(LPCWSTR filePath) {
    BOOL unicode = FALSE;
    FILE* file = WFIO::OpenRegFile(filePath, TRUE, &unicode);
    if (!file) {
        LogError(u"RegX::Cannot open file");
        return FALSE;
    }
    m_bUnicode = unicode ? 1 : 0;
    std::u16string line;
    if (!ReadLine(file, line)) {
        fclose(file);
        return FALSE;
    }
    TrimLineEnd(line);
    if (line != kHeader) {
        LogError(u"RegX:invalid file format");
        fclose(file);
        return FALSE;
    }

    HKEY current = nullptr;
    BOOL continued = FALSE;
    std::u16string name;
    std::string bytes;
    DWORD type = 0;
    BOOL result = TRUE;
    // The whole file's writes share one commit, made before Import returns.
    CeRegBeginBatch();
    while (true) {
        if (Cancelled()) {
            result = FALSE;
            break;
        }
        if (!ReadLine(file, line)) break;
        TrimLineEnd(line);
        if (line.empty() || line[0] == u';') continue;
        if (line[0] == u'[') {
            std::u16string text = line.substr(1);
            if (!text.empty() && text.back() == u']') text.pop_back();
            const Root* root = nullptr;
            for (const Root& r : kRoots)
                if (text.compare(0, std::u16string_view(r.name).size(), r.name) == 0) {
                    root = &r;
                    break;
                }
            if (!root) {
                LogError(u"RegX:Unknown root key");
                result = FALSE;
                break;
            }
            if (current) RegCloseKey(current);
            current = nullptr;
            continued = FALSE;
            bytes.clear();
            size_t skip = std::u16string_view(root->name).size() + 1;
            if (text.size() >= skip) {
                std::u16string subkey = text.substr(skip);
                // A two-tier device refuses these keys to a .reg file as it
                // does to DM 82.
                if (!DM::IsRegWriteAllowed(root->key, subkey, u"", 3))
                    LogError(u"RegX:Restricted key: %s", text.c_str());
                else
                    CreateKey(root->key, subkey, &current);
            }
            continue;
        }
        if (continued) {
            if (!ParseHexList(line, bytes, &continued)) {
                LogError(u"RegX:Bad hex data for value %s", name.c_str());
                continued = FALSE;
                bytes.clear();
            } else if (!continued) {
                SetValue(current, name, bytes, type);
            }
            continue;
        }
        size_t eq = FindAssignment(line);
        name = eq == std::u16string::npos ? line : line.substr(0, eq);
        std::u16string data = eq == std::u16string::npos ? line : line.substr(eq + 1);
        if (!name.empty()) {
            name = Unescape(name);
            name = name[0] == u'@' ? std::u16string(u"Default") : StripQuotes(name);
        }
        size_t lead = data.find_first_not_of(u' ');
        data = lead == std::u16string::npos ? std::u16string() : data.substr(lead);
        if (!data.empty() && data[0] == u'"') {
            std::u16string text = StripQuotes(Unescape(data));
            std::string sz;
            for (char16_t c : text) {
                sz.push_back(char(c & 0xFF));
                sz.push_back(char(c >> 8));
            }
            sz.append(2, '\0');
            SetValue(current, name, sz, REG_SZ);
        } else if (StartsWithNoCase(data, u"dword:")) {
            DWORD v = DWORD(wcstoul(data.c_str() + 6, nullptr, 16));
            std::string dw(reinterpret_cast<const char*>(&v), 4);
            SetValue(current, name, dw, REG_DWORD);
        } else if (StartsWithNoCase(data, u"hex")) {
            type = REG_BINARY;
            if (data.size() > 3 && data[3] == u'(')
                type = DWORD(wcstoul(data.c_str() + 4, nullptr, 10));
            size_t colon = data.find(u':');
            if (colon == std::u16string::npos) continue;
            bytes.clear();
            if (!ParseHexList(std::u16string_view(data).substr(colon + 1), bytes, &continued)) {
                LogError(u"RegX:Bad hex data for value %s", name.c_str());
                continued = FALSE;
                bytes.clear();
            } else if (!continued) {
                SetValue(current, name, bytes, type);
            }
        }
    }
    if (current) RegCloseKey(current);
    if (CeRegEndBatch() != ERROR_SUCCESS) result = FALSE;
    fclose(file);
    return result;
}
