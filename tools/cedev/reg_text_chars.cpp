#include "tools/cedev/reg_text_chars.h"

#include "ce/ce.h"

namespace cedev {

namespace {

bool IsHigh(char16_t c) {
    return c >= 0xD800 && c <= 0xDBFF;
}
bool IsLow(char16_t c) {
    return c >= 0xDC00 && c <= 0xDFFF;
}

// Walks UTF-16 by code points; lone surrogates come as themselves with
// paired = false.
template <class F> void ForEachCodePoint(std::u16string_view s, F f) {
    for (size_t i = 0; i < s.size(); ++i) {
        char16_t c = s[i];
        if (IsHigh(c) && i + 1 < s.size() && IsLow(s[i + 1])) {
            f(0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) + (s[i + 1] - 0xDC00), true);
            ++i;
        } else {
            f(static_cast<char32_t>(c), !(IsHigh(c) || IsLow(c)));
        }
    }
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace

bool DecodeUtf8(std::string_view text, std::u16string& out) {
    out.clear();
    size_t i = 0;
    while (i < text.size()) {
        auto b = static_cast<unsigned char>(text[i]);
        char32_t cp;
        size_t extra;
        char32_t min;
        if (b < 0x80) {
            out += static_cast<char16_t>(b);
            ++i;
            continue;
        } else if ((b & 0xE0) == 0xC0) {
            cp = b & 0x1F, extra = 1, min = 0x80;
        } else if ((b & 0xF0) == 0xE0) {
            cp = b & 0x0F, extra = 2, min = 0x800;
        } else if ((b & 0xF8) == 0xF0) {
            cp = b & 0x07, extra = 3, min = 0x10000;
        } else {
            return false;
        }
        if (text.size() - i <= extra) return false;
        for (size_t k = 1; k <= extra; ++k) {
            auto n = static_cast<unsigned char>(text[i + k]);
            if ((n & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (n & 0x3F);
        }
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
        i += extra + 1;
    }
    return true;
}

bool IsBareName(std::u16string_view name) {
    if (name.empty() || name[0] == u'"') return false;
    bool bare = true;
    ForEachCodePoint(name, [&](char32_t c, bool paired) {
        if (!paired || c < 0x20 || c == 0x7F || c == u'\\') bare = false;
    });
    return bare;
}

void AppendUtf8(std::string& out, std::u16string_view text) {
    ForEachCodePoint(text, [&](char32_t c, bool) { ce::AppendUtf8(out, c); });
}

void AppendQuoted(std::string& out, std::u16string_view text) {
    static const char hex[] = "0123456789ABCDEF";
    out += '"';
    ForEachCodePoint(text, [&](char32_t c, bool paired) {
        if (c >= 0x20 && c < 0x7F && c != u'\\' && c != u'"') {
            out += static_cast<char>(c);
            return;
        }
        switch (c) {
        case u'\\':
            out += "\\\\";
            return;
        case u'"':
            out += "\\\"";
            return;
        case u'\n':
            out += "\\n";
            return;
        case u'\r':
            out += "\\r";
            return;
        case u'\t':
            out += "\\t";
            return;
        case 0:
            out += "\\0";
            return;
        default:
            break;
        }
        if (!paired || c < 0x20 || c == 0x7F) {
            out += "\\u";
            for (int shift = 12; shift >= 0; shift -= 4)
                out += hex[(c >> shift) & 0xF];
        } else {
            ce::AppendUtf8(out, c);
        }
    });
    out += '"';
}

bool ReadQuoted(std::string_view text, size_t& at, std::u16string& out, std::string& error) {
    out.clear();
    size_t i = at + 1;
    size_t runStart = i;
    auto flush = [&](size_t end) {
        std::u16string run;
        if (!DecodeUtf8(text.substr(runStart, end - runStart), run)) return false;
        out += run;
        return true;
    };
    while (i < text.size()) {
        char c = text[i];
        if (c == '"') {
            if (!flush(i)) break;
            at = i + 1;
            return true;
        }
        if (c != '\\') {
            ++i;
            continue;
        }
        if (!flush(i)) break;
        if (i + 1 >= text.size()) {
            error = "unfinished escape";
            return false;
        }
        char e = text[i + 1];
        i += 2;
        switch (e) {
        case '\\':
            out += u'\\';
            break;
        case '"':
            out += u'"';
            break;
        case 'n':
            out += u'\n';
            break;
        case 'r':
            out += u'\r';
            break;
        case 't':
            out += u'\t';
            break;
        case '0':
            out += u'\0';
            break;
        case 'u': {
            char16_t v = 0;
            for (int k = 0; k < 4; ++k) {
                int d = i + k < text.size() ? HexDigit(text[i + k]) : -1;
                if (d < 0) {
                    error = "\\u needs four hexadecimal digits";
                    return false;
                }
                v = static_cast<char16_t>(v * 16 + d);
            }
            out += v;
            i += 4;
            break;
        }
        default:
            error = std::string("unknown escape \\") + e;
            return false;
        }
        runStart = i;
    }
    if (error.empty()) error = i >= text.size() ? "missing closing quote" : "invalid UTF-8";
    return false;
}

} // namespace cedev
