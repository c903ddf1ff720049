#include "ce/ce.h"
#include "ce/registry/paths.h"
#include "tools/cedev/reg_text.h"
#include "tools/cedev/reg_text_chars.h"

#include <cstdio>

namespace cedev {

namespace {

const char kHex[] = "0123456789abcdef";

// The UTF-16 characters of data, as many as it holds whole, into chars.
void ReadChars(const BYTE* data, size_t bytes, std::u16string& chars) {
    chars.resize(bytes / 2);
    for (size_t i = 0; i < chars.size(); ++i)
        chars[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
}

// The text of a string value, when its characters are exactly that text and
// one terminating NUL.
bool AsText(const std::u16string& chars, std::u16string_view& text) {
    if (chars.empty() || chars.back() != 0) return false;
    text = std::u16string_view(chars.data(), chars.size() - 1);
    return text.find(u'\0') == std::u16string_view::npos;
}

// The strings of a multi-string, when its characters are exactly their
// canonical form: each non-empty string with its NUL, then one more NUL.
bool AsMulti(const std::u16string& chars, std::vector<std::u16string_view>& items) {
    items.clear();
    std::u16string_view rest(chars);
    while (!rest.empty()) {
        size_t end = rest.find(u'\0');
        if (end == std::u16string_view::npos) return false;
        if (end == 0) return rest.size() == 1; // the closing NUL must be the last
        items.push_back(rest.substr(0, end));
        rest.remove_prefix(end + 1);
    }
    return false;
}

void AppendHexByte(std::string& out, BYTE b) {
    out += kHex[b >> 4];
    out += kHex[b & 0xF];
}

void AppendBytes(std::string& out, const BYTE* data, size_t bytes) {
    out.reserve(out.size() + bytes * 3);
    for (size_t i = 0; i < bytes; ++i) {
        if (i) out += ',';
        AppendHexByte(out, data[i]);
    }
}

} // namespace

void AppendKeyPath(std::string& out, const KeyPath& path) {
    AppendUtf8(out, ce::reg::PredefinedName(path.root));
    for (const std::u16string& level : path.levels) {
        out += '\\';
        if (IsBareName(level))
            AppendUtf8(out, level);
        else
            AppendQuoted(out, level);
    }
}

std::string FormatKeyPath(const KeyPath& path) {
    std::string out;
    AppendKeyPath(out, path);
    return out;
}

void AppendValueLine(std::string& out, std::u16string_view name, DWORD type, const BYTE* data,
                     size_t bytes) {
    // Kept between calls: a dump formats its values without allocating.
    thread_local std::u16string chars;
    thread_local std::vector<std::u16string_view> items;
    if (name.empty())
        out += '@';
    else
        AppendQuoted(out, name);
    out += '=';
    bool textual = type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
    if (textual && bytes >= 2 && bytes % 2 == 0)
        ReadChars(data, bytes, chars);
    else
        chars.clear();
    std::u16string_view text;
    if (type == REG_SZ && AsText(chars, text)) {
        AppendQuoted(out, text);
    } else if (type == REG_EXPAND_SZ && AsText(chars, text)) {
        out += "expand:";
        AppendQuoted(out, text);
    } else if (type == REG_MULTI_SZ && AsMulti(chars, items)) {
        out += "multi:";
        for (size_t i = 0; i < items.size(); ++i) {
            if (i) out += ',';
            AppendQuoted(out, items[i]);
        }
    } else if (type == REG_DWORD && bytes == 4) {
        out += "dword:";
        for (int i = 3; i >= 0; --i)
            AppendHexByte(out, data[i]);
    } else if (type == REG_BINARY) {
        out += "hex:";
        AppendBytes(out, data, bytes);
    } else {
        char buf[32];
        std::snprintf(buf, sizeof buf, "hex(%x):", type);
        out += buf;
        AppendBytes(out, data, bytes);
    }
}

std::string FormatValueLine(std::u16string_view name, DWORD type, const std::vector<BYTE>& data) {
    std::string out;
    AppendValueLine(out, name, type, data.data(), data.size());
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
