// The formatter behind every printf-style call: one engine for wide and
// narrow formats.
#include "ce/runtime/format.h"

#include "ce/runtime/text.h"

#include <cstdint>
#include <cstdio>
#include <string_view>

namespace {

enum class Size { Default, Short, Long, LongLong, SizeT };

struct Spec {
    bool left = false, zero = false, plus = false, blank = false, alt = false;
    int width = 0;
    int precision = -1;
    Size size = Size::Default;
    bool wideArg = false; // for s and c: the argument's kind
};

void Append(std::u16string& out, std::u16string_view s) {
    out += s;
}
void Append(std::u16string& out, std::string_view s) {
    out += ce::AnsiToUtf16(s);
}
void Append(std::string& out, std::string_view s) {
    out += s;
}
void Append(std::string& out, std::u16string_view s) {
    out += ce::Utf16ToAnsi(s);
}

template <typename Ch> std::size_t BoundedLength(const Ch* s, int precision) {
    std::size_t n = 0;
    if (precision < 0) {
        while (s[n])
            ++n;
    } else {
        while (n < static_cast<std::size_t>(precision) && s[n])
            ++n;
    }
    return n;
}

template <typename Str> void Pad(Str& out, int count, bool zero) {
    if (count > 0) out.append(static_cast<std::size_t>(count), zero ? '0' : ' ');
}

// Writes `body` (already converted to the output's characters) padded to the
// field width.
template <typename Str> void Field(Str& out, const Spec& spec, const Str& body) {
    int pad = spec.width - static_cast<int>(body.size());
    if (!spec.left) Pad(out, pad, spec.zero);
    out += body;
    if (spec.left) Pad(out, pad, false);
}

template <typename Str, typename ArgCh>
void StringField(Str& out, const Spec& spec, const ArgCh* s) {
    static constexpr ArgCh kNull[] = {'(', 'n', 'u', 'l', 'l', ')', 0};
    if (!s) s = kNull;
    std::size_t n = BoundedLength(s, spec.precision);
    Str body;
    Append(body, std::basic_string_view<ArgCh>(s, n));
    Field(out, spec, body);
}

template <typename Str> void CharField(Str& out, const Spec& spec, int value) {
    Str body;
    if (spec.wideArg) {
        char16_t c = static_cast<char16_t>(value);
        Append(body, std::u16string_view(&c, 1));
    } else {
        char c = static_cast<char>(value);
        Append(body, std::string_view(&c, 1));
    }
    Field(out, spec, body);
}

template <typename Str>
void IntegerField(Str& out, Spec spec, ULONGLONG magnitude, bool negative, char conv) {
    const char* digitsOf = conv == 'X' || conv == 'p' ? "0123456789ABCDEF" : "0123456789abcdef";
    unsigned base = conv == 'o' ? 8 : (conv == 'x' || conv == 'X' || conv == 'p') ? 16 : 10;
    char tmp[32];
    int n = 0;
    for (ULONGLONG v = magnitude; v; v /= base)
        tmp[n++] = digitsOf[v % base];
    std::string digits;
    int precision = spec.precision < 0 ? 1 : spec.precision;
    if (n < precision) digits.append(static_cast<std::size_t>(precision - n), '0');
    while (n)
        digits += tmp[--n];
    std::string prefix;
    bool isSigned = conv == 'd' || conv == 'i';
    if (isSigned) {
        if (negative)
            prefix = "-";
        else if (spec.plus)
            prefix = "+";
        else if (spec.blank)
            prefix = " ";
    }
// GCC 12 at -O3 reports a false overlap and uninitialised read inside std::string's assign.
#ifndef __clang__
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
    if (spec.alt && magnitude != 0 && (conv == 'x' || conv == 'X'))
        prefix = conv == 'x' ? "0x" : "0X";
    if (spec.alt && conv == 'o' && (digits.empty() || digits[0] != '0')) digits.insert(0, "0");
#ifndef __clang__
#pragma GCC diagnostic pop
#endif
    if (spec.zero && !spec.left && spec.precision < 0) {
        int fill = spec.width - static_cast<int>(prefix.size() + digits.size());
        if (fill > 0) digits.insert(0, static_cast<std::size_t>(fill), '0');
    }
    Str body;
    Append(body, std::string_view(prefix + digits));
    spec.zero = false;
    Field(out, spec, body);
}

template <typename Str> void FloatField(Str& out, const Spec& spec, double value, char conv) {
    std::string f = "%";
    if (spec.left) f += '-';
    if (spec.zero) f += '0';
    if (spec.plus) f += '+';
    if (spec.blank) f += ' ';
    if (spec.alt) f += '#';
    f += std::to_string(spec.width);
// GCC 12 at -O3 reports a false overlap inside std::string's operator+.
#ifndef __clang__
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
    if (spec.precision >= 0) f += "." + std::to_string(spec.precision);
#ifndef __clang__
#pragma GCC diagnostic pop
#endif
    f += conv;
    int n = std::snprintf(nullptr, 0, f.c_str(), value);
    std::string text(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    if (n > 0) std::snprintf(text.data(), text.size() + 1, f.c_str(), value);
    Append(out, std::string_view(text));
}

template <typename Ch> struct Engine {
    using Str = std::basic_string<Ch>;
    static constexpr bool kWide = sizeof(Ch) == 2;

    static Str Run(const Ch* format, va_list ap) {
        va_list args;
        va_copy(args, ap);
        Str out;
        const Ch* f = format;
        while (*f) {
            if (*f != '%') {
                out += *f++;
                continue;
            }
            const Ch* start = f++;
            if (!Conversion(out, f, args)) {
                // Not a conversion we know: keep it as written.
                out.append(start, f);
            }
        }
        va_end(args);
        return out;
    }

    // Reads one conversion after the '%'; false when unknown.
    static bool Conversion(Str& out, const Ch*& f, va_list& args) {
        Spec spec;
        for (;; ++f) {
            if (*f == '-')
                spec.left = true;
            else if (*f == '0')
                spec.zero = true;
            else if (*f == '+')
                spec.plus = true;
            else if (*f == ' ')
                spec.blank = true;
            else if (*f == '#')
                spec.alt = true;
            else
                break;
        }
        if (*f == '*') {
            spec.width = va_arg(args, int);
            if (spec.width < 0) {
                spec.left = true;
                spec.width = -spec.width;
            }
            ++f;
        } else {
            while (*f >= '0' && *f <= '9')
                spec.width = spec.width * 10 + (*f++ - '0');
        }
        if (*f == '.') {
            ++f;
            spec.precision = 0;
            if (*f == '*') {
                spec.precision = va_arg(args, int);
                if (spec.precision < 0) spec.precision = -1;
                ++f;
            } else {
                while (*f >= '0' && *f <= '9')
                    spec.precision = spec.precision * 10 + (*f++ - '0');
            }
        }
        if (f[0] == 'I' && f[1] == '6' && f[2] == '4') {
            spec.size = Size::LongLong;
            f += 3;
        } else if (f[0] == 'I' && f[1] == '3' && f[2] == '2') {
            f += 3;
        } else if (f[0] == 'l' && f[1] == 'l') {
            spec.size = Size::LongLong;
            f += 2;
        } else if (*f == 'l' || *f == 'w') {
            spec.size = Size::Long;
            ++f;
        } else if (*f == 'h') {
            spec.size = Size::Short;
            ++f;
        } else if (*f == 'z') {
            spec.size = Size::SizeT;
            ++f;
        }
        if (!*f) return false;
        char conv = static_cast<char>(*f++);
        switch (conv) {
        case '%':
            out += static_cast<Ch>('%');
            return true;
        case 's':
        case 'S':
        case 'c':
        case 'C': {
            bool upper = conv == 'S' || conv == 'C';
            if (spec.size == Size::Long)
                spec.wideArg = true;
            else if (spec.size == Size::Short)
                spec.wideArg = false;
            else
                spec.wideArg = kWide != upper;
            if (conv == 'c' || conv == 'C') {
                CharField(out, spec, va_arg(args, int));
            } else if (spec.wideArg) {
                StringField(out, spec, va_arg(args, const char16_t*));
            } else {
                StringField(out, spec, va_arg(args, const char*));
            }
            return true;
        }
        case 'd':
        case 'i': {
            LONGLONG v = SignedArg(spec.size, args);
            ULONGLONG m = v < 0 ? 0 - static_cast<ULONGLONG>(v) : static_cast<ULONGLONG>(v);
            IntegerField(out, spec, m, v < 0, conv);
            return true;
        }
        case 'u':
        case 'x':
        case 'X':
        case 'o':
            IntegerField(out, spec, UnsignedArg(spec.size, args), false, conv);
            return true;
        case 'p': {
            auto v = reinterpret_cast<std::uintptr_t>(va_arg(args, void*));
            if (spec.precision < 0) spec.precision = 8;
            IntegerField(out, spec, v, false, conv);
            return true;
        }
        case 'n': {
            std::size_t n = out.size();
            if (spec.size == Size::Short)
                *va_arg(args, short*) = static_cast<short>(n);
            else if (spec.size == Size::LongLong)
                *va_arg(args, long long*) = static_cast<long long>(n);
            else if (spec.size == Size::SizeT)
                *va_arg(args, std::size_t*) = n;
            else
                *va_arg(args, int*) = static_cast<int>(n);
            return true;
        }
        case 'e':
        case 'E':
        case 'f':
        case 'g':
        case 'G':
            FloatField(out, spec, va_arg(args, double), conv);
            return true;
        default:
            return false;
        }
    }

    static LONGLONG SignedArg(Size size, va_list& args) {
        switch (size) {
        case Size::LongLong:
            return va_arg(args, long long);
        case Size::SizeT:
            return static_cast<LONGLONG>(va_arg(args, std::size_t));
        case Size::Short:
            return static_cast<short>(va_arg(args, int));
        default:
            // The device's long is 32 bits: l reads an int-sized value.
            return va_arg(args, int);
        }
    }

    static ULONGLONG UnsignedArg(Size size, va_list& args) {
        switch (size) {
        case Size::LongLong:
            return va_arg(args, unsigned long long);
        case Size::SizeT:
            return va_arg(args, std::size_t);
        case Size::Short:
            return static_cast<unsigned short>(va_arg(args, unsigned int));
        default:
            return va_arg(args, unsigned int);
        }
    }
};

template <typename Ch>
int CountedCopy(Ch* buf, std::size_t count, const std::basic_string<Ch>& text) {
    if (text.size() < count) {
        text.copy(buf, text.size());
        buf[text.size()] = 0;
        return static_cast<int>(text.size());
    }
    text.copy(buf, count);
    return text.size() == count ? static_cast<int>(count) : -1;
}

template <typename Ch> int UncountedCopy(Ch* buf, const std::basic_string<Ch>& text) {
    text.copy(buf, text.size());
    buf[text.size()] = 0;
    return static_cast<int>(text.size());
}

} // namespace

int _vsnwprintf(WCHAR* buf, std::size_t count, const WCHAR* format, va_list args) {
    return CountedCopy(buf, count, Engine<char16_t>::Run(format, args));
}

int _snwprintf(WCHAR* buf, std::size_t count, const WCHAR* format, ...) {
    va_list args;
    va_start(args, format);
    int n = _vsnwprintf(buf, count, format, args);
    va_end(args);
    return n;
}

int _vsnprintf(char* buf, std::size_t count, const char* format, va_list args) {
    return CountedCopy(buf, count, Engine<char>::Run(format, args));
}

int _snprintf(char* buf, std::size_t count, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int n = _vsnprintf(buf, count, format, args);
    va_end(args);
    return n;
}

int vswprintf(WCHAR* buf, const WCHAR* format, va_list args) {
    return UncountedCopy(buf, Engine<char16_t>::Run(format, args));
}

int swprintf(WCHAR* buf, const WCHAR* format, ...) {
    va_list args;
    va_start(args, format);
    int n = vswprintf(buf, format, args);
    va_end(args);
    return n;
}

int wvsprintf(WCHAR* buf, const WCHAR* format, va_list args) {
    return vswprintf(buf, format, args);
}

int wsprintf(WCHAR* buf, const WCHAR* format, ...) {
    va_list args;
    va_start(args, format);
    int n = vswprintf(buf, format, args);
    va_end(args);
    return n;
}

namespace ce {

std::u16string FormatV(const WCHAR* format, va_list args) {
    return Engine<char16_t>::Run(format, args);
}

std::u16string Format(const WCHAR* format, ...) {
    va_list args;
    va_start(args, format);
    std::u16string s = FormatV(format, args);
    va_end(args);
    return s;
}

std::string FormatNarrowV(const char* format, va_list args) {
    return Engine<char>::Run(format, args);
}

std::string FormatNarrow(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string s = FormatNarrowV(format, args);
    va_end(args);
    return s;
}

} // namespace ce
