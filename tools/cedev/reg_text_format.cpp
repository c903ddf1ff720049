#include "ce/ce.h"
#include "ce/registry/paths.h"
#include "tools/cedev/reg_text.h"
#include "tools/cedev/reg_text_chars.h"

#include <cstdio>

namespace cedev {

namespace {

// The text of a string value, when its bytes are exactly that text and one
// terminating NUL.
bool AsText(const std::vector<BYTE>& data, std::u16string& text) {
    if (data.size() < 2 || data.size() % 2 != 0) return false;
    text.clear();
    for (size_t i = 0; i + 2 < data.size(); i += 2) {
        char16_t c = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
        if (c == 0) return false;
        text += c;
    }
    return data[data.size() - 2] == 0 && data[data.size() - 1] == 0;
}

// The strings of a multi-string, when its bytes are exactly their canonical
// form: each non-empty string with its NUL, then one more NUL.
bool AsMulti(const std::vector<BYTE>& data, std::vector<std::u16string>& items) {
    if (data.size() < 2 || data.size() % 2 != 0) return false;
    items.clear();
    std::u16string item;
    size_t chars = data.size() / 2;
    for (size_t i = 0; i < chars; ++i) {
        char16_t c = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
        if (c != 0) {
            item += c;
            continue;
        }
        if (item.empty()) return i == chars - 1; // the closing NUL must be the last
        items.push_back(std::move(item));
        item.clear();
    }
    return false;
}

void AppendBytes(std::string& out, const std::vector<BYTE>& data) {
    char buf[4];
    for (size_t i = 0; i < data.size(); ++i) {
        std::snprintf(buf, sizeof buf, i ? ",%02x" : "%02x", data[i]);
        out += buf;
    }
}

} // namespace

std::string FormatKeyPath(const KeyPath& path) {
    std::string out;
    AppendUtf8(out, ce::reg::PredefinedName(path.root));
    for (const std::u16string& level : path.levels) {
        out += '\\';
        if (IsBareName(level))
            AppendUtf8(out, level);
        else
            AppendQuoted(out, level);
    }
    return out;
}

std::string FormatValueLine(std::u16string_view name, DWORD type, const std::vector<BYTE>& data) {
    std::string out;
    if (name.empty())
        out += '@';
    else
        AppendQuoted(out, name);
    out += '=';
    std::u16string text;
    std::vector<std::u16string> items;
    char buf[32];
    if (type == REG_SZ && AsText(data, text)) {
        AppendQuoted(out, text);
    } else if (type == REG_EXPAND_SZ && AsText(data, text)) {
        out += "expand:";
        AppendQuoted(out, text);
    } else if (type == REG_MULTI_SZ && AsMulti(data, items)) {
        out += "multi:";
        for (size_t i = 0; i < items.size(); ++i) {
            if (i) out += ',';
            AppendQuoted(out, items[i]);
        }
    } else if (type == REG_DWORD && data.size() == 4) {
        DWORD v = data[0] | (data[1] << 8) | (data[2] << 16) | (static_cast<DWORD>(data[3]) << 24);
        std::snprintf(buf, sizeof buf, "dword:%08x", v);
        out += buf;
    } else if (type == REG_BINARY) {
        out += "hex:";
        AppendBytes(out, data);
    } else {
        std::snprintf(buf, sizeof buf, "hex(%x):", type);
        out += buf;
        AppendBytes(out, data);
    }
    return out;
}

std::u16string JoinLevels(const KeyPath& path) {
    std::u16string out;
    for (const std::u16string& level : path.levels) {
        if (!out.empty()) out += u'\\';
        out += level;
    }
    return out;
}

} // namespace cedev
