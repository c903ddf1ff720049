#include "platform/device/custom_data.h"

#include "platform/config/ini_cache.h"
#include "platform/scoped_handle.h"
#include "platform/strings.h"

#include <cstdio>
#include <cstring>

namespace {

const WCHAR kBadSyntax[] = u"<Error:BadSyntax>";
const WCHAR kNoSuchFile[] = u"<Error:NoSuchFile>";
const WCHAR kFileIo[] = u"<Error:FileIO>";

bool StartsNoCase(const CString& text, LPCWSTR prefix) {
    int n = int(wcslen(prefix));
    return text.GetLength() >= n && _wcsnicmp(text, prefix, n) == 0;
}

// One line as the C library's wide line reader gives it: up to 258
// characters, or through the line feed. False at the end of the file.
bool NextWideLine(std::FILE* f, std::u16string& line) {
    line.clear();
    BYTE unit[2];
    while (line.size() < 258 && std::fread(unit, 1, 2, f) == 2) {
        char16_t c = char16_t(unit[0] | unit[1] << 8);
        line += c;
        if (c == u'\n') break;
    }
    return !line.empty();
}

bool NextAnsiLine(std::FILE* f, std::u16string& line) {
    WCHAR buffer[259];
    if (!fgetws(buffer, 259, f)) return false;
    line = buffer;
    return true;
}

CString Txt(const CString& args) {
    CString file = args;
    int line = 1;
    int question = args.Find(u'?');
    if (question >= 0) {
        file = args.Left(question);
        CString rest = args.Mid(question + 1);
        if (!StartsNoCase(rest, u"LN=")) return kBadSyntax;
        CString digits = rest.Mid(3);
        if (digits.IsEmpty() || digits.GetLength() > 5) return kBadSyntax;
        for (int i = 0; i < digits.GetLength(); ++i)
            if (digits[i] < u'0' || digits[i] > u'9') return kBadSyntax;
        line = _wtoi(digits);
        if (line < 1 || line > 10000) return kBadSyntax;
    }
    return ReadCustomDataLine(file, line);
}

HKEY RootFor(CString& text) {
    static const struct {
        LPCWSTR prefix;
        HKEY root;
    } kRoots[] = {
        {u"HKEY_CLASSES_ROOT\\", HKEY_CLASSES_ROOT},
        {u"HKEY_CURRENT_USER\\", HKEY_CURRENT_USER},
        {u"HKEY_LOCAL_MACHINE\\", HKEY_LOCAL_MACHINE},
        {u"HKEY_USERS\\", HKEY_USERS},
        {u"HKCR\\", HKEY_CLASSES_ROOT},
        {u"HKCU\\", HKEY_CURRENT_USER},
        {u"HKLM\\", HKEY_LOCAL_MACHINE},
    };
    for (const auto& r : kRoots)
        if (StartsNoCase(text, r.prefix)) {
            text = text.Mid(int(wcslen(r.prefix)));
            return r.root;
        }
    return HKEY_LOCAL_MACHINE;
}

CString RegValueText(DWORD type, const BYTE* data, DWORD size) {
    CString out;
    switch (type) {
    case REG_DWORD: {
        LONG value = 0;
        std::memcpy(&value, data, sizeof value);
        out.Format(u"%d", value);
        return out;
    }
    case REG_BINARY:
        for (DWORD i = 0; i < size; ++i) {
            CString byte;
            byte.Format(i + 1 < size ? u"%02X " : u"%02X", data[i]);
            out += byte;
        }
        return out;
    case REG_MULTI_SZ: {
        std::u16string text(reinterpret_cast<const char16_t*>(data), size / 2);
        while (!text.empty() && text.back() == 0)
            text.pop_back();
        for (char16_t& c : text)
            if (c == 0) c = u'\n';
        return CString(text.c_str());
    }
    default:
        return CString(reinterpret_cast<const WCHAR*>(data));
    }
}

CString Reg(const CString& args) {
    CString text = args;
    if (text.Find(u'\\') < 0) {
        int question = text.Find(u'?');
        text.Insert(question >= 0 ? question : text.GetLength(), u'\\');
    }
    HKEY root = RootFor(text);
    int question = text.Find(u'?');
    if (question < 0) return kBadSyntax;
    CString path = text.Left(question);
    CString rest = text.Mid(question + 1);
    if (!StartsNoCase(rest, u"VN=")) return kBadSyntax;
    CString name = rest.Mid(3);
    ScopedRegKey key;
    if (RegOpenKeyEx(root, path, 0, KEY_READ, key.Out()) != ERROR_SUCCESS) return CString();
    alignas(4) BYTE data[259 + 4] = {}; // room for a terminator after any 259 bytes
    DWORD size = 259;
    DWORD type = 0;
    LONG err = RegQueryValueEx(key.Get(), name.IsEmpty() ? nullptr : static_cast<LPCWSTR>(name),
                               nullptr, &type, data, &size);
    if (err != ERROR_SUCCESS) return CString();
    return RegValueText(type, data, size);
}

CString IniSource(const CString& args) {
    int question = args.Find(u'?');
    if (question < 0) return kBadSyntax;
    CString file = args.Left(question);
    CString rest = args.Mid(question + 1);
    int amp = rest.Find(u'&');
    if (amp < 0) return kBadSyntax;
    CString section = rest.Left(amp);
    CString key = rest.Mid(amp + 1);
    if (!StartsNoCase(section, u"SC=") || !StartsNoCase(key, u"NM=")) return kBadSyntax;
    WCHAR value[MAX_PATH] = {};
    Ini::Get(section.Mid(3), key.Mid(3), u"", value, MAX_PATH, file);
    return CString(value);
}

CString Stdout(const CString& command) {
    WCHAR temp[MAX_PATH] = {};
    GetTempPath(MAX_PATH, temp);
    CString path(temp);
    if (path.IsEmpty() || path[path.GetLength() - 1] != u'\\') path += u'\\';
    path += u"eval.tmp";
    CString result;
    if (RunProcessWait(command) == -1)
        result = kBadSyntax;
    else
        result = ReadCustomDataLine(path, 1);
    DeleteFile(path);
    return result;
}

} // namespace

CString ReadCustomDataLine(LPCWSTR path, int line) {
    std::FILE* f = _wfopen(path, u"rb");
    if (!f) return kNoSuchFile;
    BYTE mark[2] = {};
    size_t got = std::fread(mark, 1, 2, f);
    if (std::ferror(f)) {
        std::fclose(f);
        return kFileIo;
    }
    WORD bom = got == 2 ? WORD(mark[0] | mark[1] << 8) : 0;
    bool wide = bom == 0xFEFF;
    if (bom == 0xFFFE) {
        std::fclose(f);
        return kFileIo;
    }
    if (!wide) {
        std::fclose(f);
        f = _wfopen(path, u"rt");
        if (!f) return kFileIo;
    }
    std::u16string text;
    bool read = true;
    for (int i = 0; i < line && read; ++i)
        read = wide ? NextWideLine(f, text) : NextAnsiLine(f, text);
    std::fclose(f);
    if (!read) return CString();
    if (!text.empty() && text.back() == u'\n') text.pop_back();
    if (!text.empty() && text.back() == u'\r') text.pop_back();
    return CString(text.c_str());
}

CString EvaluateCustomData(const CString& expression) {
    if (StartsNoCase(expression, u"EXE://")) {
        CString out;
        out.Format(u"%d", RunProcessWait(expression.Mid(6)));
        return out;
    }
    if (StartsNoCase(expression, u"STDOUT://")) return Stdout(expression.Mid(9));
    if (StartsNoCase(expression, u"REG://")) return Reg(expression.Mid(6));
    if (StartsNoCase(expression, u"INI://")) return IniSource(expression.Mid(6));
    if (StartsNoCase(expression, u"TXT://")) return Txt(expression.Mid(6));
    if (StartsNoCase(expression, u"COUNTER://")) return CString();
    return expression;
}
