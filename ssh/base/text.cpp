#include "ssh/base/text.h"

#include "ssh/base/memory.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

char* text_dup(const char* text) {
    if (!text) return nullptr;
    size_t n = std::strlen(text);
    char* copy = static_cast<char*>(checked_calloc(n + 1, 1));
    std::memcpy(copy, text, n);
    return copy;
}

char* text_concat(const char* text, ...) {
    va_list ap;
    size_t total = 0;
    va_start(ap, text);
    for (const char* t = text; t; t = va_arg(ap, const char*))
        total += std::strlen(t);
    va_end(ap);
    char* out = static_cast<char*>(checked_calloc(total + 1, 1));
    char* p = out;
    va_start(ap, text);
    for (const char* t = text; t; t = va_arg(ap, const char*)) {
        size_t n = std::strlen(t);
        std::memcpy(p, t, n);
        p += n;
    }
    va_end(ap);
    *p = 0;
    return out;
}

char* text_vprintf(const char* format, va_list ap) {
    size_t size = 512;
    char* buf = static_cast<char*>(checked_calloc(size, 1));
    for (;;) {
        va_list aq;
        va_copy(aq, ap);
        int len = std::vsnprintf(buf, size, format, aq);
        va_end(aq);
        if (len >= 0 && static_cast<size_t>(len) < size) return buf;
        // A negative result says only "too small"; a count says how much.
        size = len < 0 ? size + 512 : static_cast<size_t>(len) + 1;
        buf = static_cast<char*>(checked_realloc(buf, size, 1));
    }
}

char* text_printf(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    char* out = text_vprintf(format, ap);
    va_end(ap);
    return out;
}

void u64_to_decimal(uint32_t high, uint32_t low, char* out) {
    uint64_t v = (static_cast<uint64_t>(high) << 32) | low;
    char digits[21];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v);
    for (int i = 0; i < n; ++i)
        out[i] = digits[n - 1 - i];
    out[n] = 0;
}

uint32_t parse_size_suffix(const char* text) {
    uint32_t value = 0;
    while (*text >= '0' && *text <= '9')
        value = value * 10 + static_cast<uint32_t>(*text++ - '0');
    while (*text == ' ' || *text == '\t')
        ++text;
    switch (*text) {
    case 'k':
    case 'K':
        value *= 1024u;
        break;
    case 'm':
    case 'M':
        value *= 1048576u;
        break;
    case 'g':
    case 'G':
        value *= 1073741824u;
        break;
    default:
        break;
    }
    return value;
}

unsigned parse_ctrl_char(const char* text, const char** rest) {
    if (rest) *rest = nullptr;
    if (!text || text[0] != '^' || !text[1]) return 0;
    unsigned char c = static_cast<unsigned char>(text[1]);
    if (c == '<') {
        char* end = nullptr;
        unsigned long v = std::strtoul(text + 2, &end, 0);
        if (end == text + 2 || *end != '>') return 0;
        if (rest) *rest = end + 1;
        return static_cast<unsigned>(v);
    }
    unsigned value;
    if (c >= 'a' && c <= 'z')
        value = c - 'a' + 1u;
    else if (c >= '?' && c <= '_')
        value = c ^ 0x40u;
    else if (c == '~')
        value = '^';
    else
        return 0;
    if (rest) *rest = text + 2;
    return value;
}

void base64_encode_group(const unsigned char* bytes, int count, char* out) {
    static const char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    unsigned word = 0;
    for (int i = 0; i < 3; ++i)
        word = (word << 8) | (i < count ? bytes[i] : 0u);
    for (int i = 0; i < 4; ++i)
        out[i] = i <= count ? alphabet[(word >> (18 - 6 * i)) & 63] : '=';
}
