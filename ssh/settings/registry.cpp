#include "ssh/settings/settings.h"

#include "ssh/base/memory.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::u16string Wide(const char* s) {
    return ce::AnsiToUtf16(s);
}

} // namespace

char* registry_read_string(HKEY key, const char* name, char* buffer, int size) {
    if (!key || size <= 0) return nullptr;
    std::u16string wname = Wide(name);
    DWORD type = 0, bytes = 0;
    if (RegQueryValueEx(key, wname.c_str(), nullptr, &type, nullptr, &bytes) != 0 || type != REG_SZ)
        return nullptr;
    std::u16string value(bytes / sizeof(WCHAR) + 1, u'\0');
    DWORD got = static_cast<DWORD>(value.size() * sizeof(WCHAR));
    if (RegQueryValueEx(key, wname.c_str(), nullptr, &type, reinterpret_cast<LPBYTE>(value.data()),
                        &got) != 0 ||
        type != REG_SZ)
        return nullptr;
    value.resize(got / sizeof(WCHAR));
    size_t end = value.find(u'\0');
    if (end != std::u16string::npos) value.resize(end);
    if (value.size() > static_cast<size_t>(size - 1)) value.resize(size - 1);
    std::string narrow = ce::Utf16ToAnsi(value);
    size_t n = narrow.size() < static_cast<size_t>(size - 1) ? narrow.size() : size - 1;
    std::memcpy(buffer, narrow.data(), n);
    buffer[n] = 0;
    smemclr(value.data(), value.size() * sizeof(WCHAR)); // may be a proxy password
    smemclr(narrow.data(), narrow.size());
    return buffer;
}

int registry_read_int(HKEY key, const char* name, int def) {
    if (!key) return def;
    std::u16string wname = Wide(name);
    DWORD type = 0, value = 0, bytes = sizeof value;
    if (RegQueryValueEx(key, wname.c_str(), nullptr, &type, reinterpret_cast<LPBYTE>(&value),
                        &bytes) != 0 ||
        type != REG_DWORD || bytes != 4)
        return def;
    return static_cast<int>(value);
}

void setting_platform_default_str(const char* name, const char* def, char* buffer, int size) {
    const char* value = std::strcmp(name, "SerialLine") == 0 ? "COM1:" : def;
    if (size <= 0) return;
    size_t n = std::strlen(value);
    if (n > static_cast<size_t>(size - 1)) n = size - 1;
    std::memcpy(buffer, value, n);
    buffer[n] = 0;
}

void setting_platform_default_font(const char*, sshcfg_font* font) {
    std::memset(font->name, 0, sizeof font->name);
    std::strcpy(font->name, "Tahoma");
    font->isbold = 0;
    font->height = 8;
    font->charset = 1;
}

void setting_read_map(HKEY key, const char* name, const char* def, char* buffer, int size) {
    if (size < 2) return;
    char* text = static_cast<char*>(checked_calloc(2 * size, 1));
    if (!registry_read_string(key, name, text, 2 * size))
        setting_platform_default_str(name, def, text, 2 * size);
    // Entries end at a comma; "\" quotes the next character; "=" separates
    // name and value. Only whole entries are kept, so that the closing empty
    // entry always fits.
    int out = 0, entry = 0;
    bool full = false;
    for (const char* p = text;; ++p) {
        if (!*p || *p == ',') {
            if (out == entry && !*p) break; // nothing pending
            if (out + 2 > size) {
                full = true;
                break;
            }
            buffer[out++] = 0;
            entry = out;
            if (!*p) break;
            continue;
        }
        char c = *p;
        if (c == '\\' && p[1])
            c = *++p;
        else if (c == '=')
            c = '\t';
        if (out + 3 > size) {
            full = true;
            break;
        }
        buffer[out++] = c;
    }
    if (full) out = entry;
    buffer[out] = 0;
    smemclr(text, 2 * size);
    std::free(text);
}

void setting_read_prefs(HKEY key, const char* name, const char* def, const setting_name_id* table,
                        int count, int* out) {
    char text[80];
    if (!registry_read_string(key, name, text, sizeof text))
        setting_platform_default_str(name, def, text, sizeof text);
    int taken = 0;
    auto have = [&](int id) {
        for (int i = 0; i < taken; ++i)
            if (out[i] == id) return true;
        return false;
    };
    for (char* p = text; *p && taken < count;) {
        char* comma = std::strchr(p, ',');
        size_t len = comma ? static_cast<size_t>(comma - p) : std::strlen(p);
        for (int i = 0; i < count; ++i)
            if (std::strlen(table[i].name) == len && std::strncmp(table[i].name, p, len) == 0 &&
                !have(table[i].id)) {
                out[taken++] = table[i].id;
                break;
            }
        if (!comma) break;
        p = comma + 1;
    }
    for (int i = 0; i < count && taken < count; ++i)
        if (!have(table[i].id)) out[taken++] = table[i].id;
}

void munge_key_name(const char* name, char* out) {
    static const char hex[] = "0123456789ABCDEF";
    bool first = true;
    for (const char* p = name; *p; ++p, first = false) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c <= 0x20 || c == '%' || c == '*' || c == '?' || c == '\\' || c >= 0x7F ||
            (first && c == '.')) {
            *out++ = '%';
            *out++ = hex[c >> 4];
            *out++ = hex[c & 15];
        } else {
            *out++ = static_cast<char>(c);
        }
    }
    *out = 0;
}
