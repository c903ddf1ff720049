#include "ce/runtime/text.h"

#include "ce/runtime/errors.h"

#include <cstring>

namespace {

// Windows-1252 bytes 0x80..0x9F; 0 marks the five bytes without a character.
const char16_t kCp1252High[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                  0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                  0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                  0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

} // namespace

namespace ce {

void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::string Utf16ToUtf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        AppendUtf8(out, c);
    }
    return out;
}

std::u16string Utf8ToUtf16(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        unsigned char b = static_cast<unsigned char>(text[i]);
        char32_t cp;
        size_t extra;
        if (b < 0x80) {
            cp = b;
            extra = 0;
        } else if ((b & 0xE0) == 0xC0) {
            cp = b & 0x1F;
            extra = 1;
        } else if ((b & 0xF0) == 0xE0) {
            cp = b & 0x0F;
            extra = 2;
        } else if ((b & 0xF8) == 0xF0) {
            cp = b & 0x07;
            extra = 3;
        } else {
            out += u'\xFFFD';
            ++i;
            continue;
        }
        if (i + extra >= text.size()) {
            out += u'\xFFFD';
            break;
        }
        bool ok = true;
        for (size_t k = 1; k <= extra; ++k) {
            unsigned char c = static_cast<unsigned char>(text[i + k]);
            if ((c & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            cp = (cp << 6) | (c & 0x3F);
        }
        if (!ok) {
            out += u'\xFFFD';
            ++i;
            continue;
        }
        i += extra + 1;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

int AnsiByteFor(char16_t c) {
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return c;
    for (int i = 0; i < 32; ++i)
        if (kCp1252High[i] == c && c != 0) return 0x80 + i;
    return -1;
}

char16_t AnsiCharFor(unsigned char b) {
    if (b >= 0x80 && b <= 0x9F) {
        char16_t c = kCp1252High[b - 0x80];
        return c ? c : static_cast<char16_t>(b);
    }
    return b;
}

std::string Utf16ToAnsi(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char16_t c : text) {
        int b = AnsiByteFor(c);
        out += b < 0 ? '?' : static_cast<char>(b);
    }
    return out;
}

// One unit a byte: sized once and filled, with no test of the room left at
// every unit (SSH log lines pass through here).
std::u16string AnsiToUtf16(std::string_view text) {
    std::u16string out(text.size(), u'\0');
    for (size_t i = 0; i < text.size(); ++i)
        out[i] = AnsiCharFor(static_cast<unsigned char>(text[i]));
    return out;
}

} // namespace ce

int WideCharToMultiByte(UINT codePage, DWORD, LPCWSTR wide, int wideCount, LPSTR out, int outBytes,
                        LPCSTR, BOOL* usedDefault) {
    if (!wide || outBytes < 0 || (outBytes > 0 && !out)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    size_t n = wideCount < 0 ? std::char_traits<char16_t>::length(wide) + 1
                             : static_cast<size_t>(wideCount);
    std::u16string_view src(wide, n);
    std::string conv;
    if (codePage == CP_UTF8) {
        conv = ce::Utf16ToUtf8(src);
    } else {
        conv = ce::Utf16ToAnsi(src);
        if (usedDefault) {
            *usedDefault = FALSE;
            for (char16_t c : src)
                if (ce::AnsiByteFor(c) < 0) *usedDefault = TRUE;
        }
    }
    if (outBytes == 0) return static_cast<int>(conv.size());
    if (conv.size() > static_cast<size_t>(outBytes)) {
        std::memcpy(out, conv.data(), outBytes);
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(out, conv.data(), conv.size());
    return static_cast<int>(conv.size());
}

int MultiByteToWideChar(UINT codePage, DWORD, LPCSTR text, int byteCount, LPWSTR out,
                        int outChars) {
    if (!text || outChars < 0 || (outChars > 0 && !out)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    size_t n = byteCount < 0 ? std::strlen(text) + 1 : static_cast<size_t>(byteCount);
    std::string_view src(text, n);
    std::u16string conv = codePage == CP_UTF8 ? ce::Utf8ToUtf16(src) : ce::AnsiToUtf16(src);
    if (outChars == 0) return static_cast<int>(conv.size());
    if (conv.size() > static_cast<size_t>(outChars)) {
        std::memcpy(out, conv.data(), outChars * sizeof(char16_t));
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(out, conv.data(), conv.size() * sizeof(char16_t));
    return static_cast<int>(conv.size());
}
