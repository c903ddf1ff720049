// swscanf: the subset of conversions the program scans with.
#include "ce/runtime/wstring.h"

#include "ce/runtime/text.h"

#include <cstdint>
#include <string>

namespace {

enum class Size { Short, Int, LongLong };

int Digit(WCHAR c, int base) {
    int d = 99;
    if (c >= u'0' && c <= u'9')
        d = c - u'0';
    else if (c >= u'a' && c <= u'f')
        d = c - u'a' + 10;
    else if (c >= u'A' && c <= u'F')
        d = c - u'A' + 10;
    return d < base ? d : -1;
}

// Reads an integer of at most `width` characters; false when none is there.
// Values wrap in the target's size, as the device's library stores them.
bool ScanInteger(const WCHAR*& p, std::size_t width, int base, ULONGLONG& out) {
    const WCHAR* q = p;
    std::size_t left = width;
    bool negative = false;
    if (left && (*q == u'-' || *q == u'+')) {
        negative = *q++ == u'-';
        --left;
    }
    if (base == 0) {
        if (left && *q == u'0') {
            base = 8;
            if (left >= 2 && (q[1] == u'x' || q[1] == u'X') && Digit(q[2], 16) >= 0 && left >= 3) {
                base = 16;
                q += 2;
                left -= 2;
            }
        } else {
            base = 10;
        }
    } else if (base == 16 && left >= 3 && q[0] == u'0' && (q[1] == u'x' || q[1] == u'X') &&
               Digit(q[2], 16) >= 0) {
        q += 2;
        left -= 2;
    }
    ULONGLONG v = 0;
    const WCHAR* digits = q;
    for (int d; left && (d = Digit(*q, base)) >= 0; ++q, --left)
        v = v * static_cast<ULONGLONG>(base) + static_cast<ULONGLONG>(d);
    if (q == digits) return false;
    out = negative ? 0 - v : v;
    p = q;
    return true;
}

void StoreInteger(va_list& args, Size size, ULONGLONG v) {
    switch (size) {
    case Size::Short:
        *va_arg(args, std::uint16_t*) = static_cast<std::uint16_t>(v);
        break;
    case Size::Int:
        *va_arg(args, std::uint32_t*) = static_cast<std::uint32_t>(v);
        break;
    case Size::LongLong:
        *va_arg(args, std::uint64_t*) = v;
        break;
    }
}

bool InScanSet(WCHAR c, const std::u16string& set, bool negated) {
    bool found = false;
    for (std::size_t i = 0; i < set.size() && !found; ++i) {
        if (i + 2 < set.size() && set[i + 1] == u'-') {
            found = c >= set[i] && c <= set[i + 2];
            i += 2;
        } else {
            found = c == set[i];
        }
    }
    return found != negated;
}

// Stores the characters of a string field, wide or narrow.
class FieldSink {
  public:
    FieldSink(va_list& args, bool store, bool narrow)
        : wide_(store && !narrow ? va_arg(args, WCHAR*) : nullptr),
          narrow_(store && narrow ? va_arg(args, char*) : nullptr) {}
    void Put(WCHAR c) {
        if (wide_) *wide_++ = c;
        if (narrow_) {
            int b = ce::AnsiByteFor(c);
            *narrow_++ = static_cast<char>(b < 0 ? '?' : b);
        }
    }
    void End() {
        if (wide_) *wide_ = 0;
        if (narrow_) *narrow_ = 0;
    }

  private:
    WCHAR* wide_;
    char* narrow_;
};

} // namespace

int vswscanf(const WCHAR* text, const WCHAR* format, va_list ap) {
    va_list args;
    va_copy(args, ap);
    const WCHAR* p = text;
    const WCHAR* f = format;
    int stored = 0;
    bool converted = false;
    auto finish = [&](bool inputEnded) {
        va_end(args);
        return inputEnded && !converted && stored == 0 ? -1 : stored;
    };
    while (*f) {
        if (iswspace(*f)) {
            while (iswspace(*f))
                ++f;
            while (iswspace(*p))
                ++p;
            continue;
        }
        if (*f != u'%' || f[1] == u'%') {
            if (*f == u'%') ++f;
            if (!*p) return finish(true);
            if (*p != *f) return finish(false);
            ++p;
            ++f;
            continue;
        }
        ++f;
        bool store = true;
        if (*f == u'*') {
            store = false;
            ++f;
        }
        std::size_t width = 0;
        while (iswdigit(*f))
            width = width * 10 + static_cast<std::size_t>(*f++ - u'0');
        Size size = Size::Int;
        bool narrow = false;
        if (f[0] == u'I' && f[1] == u'6' && f[2] == u'4') {
            size = Size::LongLong;
            f += 3;
        } else if (f[0] == u'l' && f[1] == u'l') {
            size = Size::LongLong;
            f += 2;
        } else if (*f == u'l') {
            ++f;
        } else if (*f == u'h') {
            size = Size::Short;
            narrow = true;
            ++f;
        }
        WCHAR conv = *f++;
        if (conv == u'S' || conv == u'C') narrow = true;
        if (conv == u'n') {
            if (store) StoreInteger(args, size, static_cast<ULONGLONG>(p - text));
            continue;
        }
        if (conv != u'c' && conv != u'C' && conv != u'[')
            while (iswspace(*p))
                ++p;
        if (!*p) return finish(true);
        switch (conv) {
        case u'd':
        case u'u':
        case u'i':
        case u'x':
        case u'X':
        case u'o': {
            int base = conv == u'i' ? 0 : conv == u'x' || conv == u'X' ? 16 : conv == u'o' ? 8 : 10;
            ULONGLONG v = 0;
            if (!ScanInteger(p, width ? width : static_cast<std::size_t>(-1), base, v))
                return finish(false);
            if (store) {
                StoreInteger(args, size, v);
                ++stored;
            }
            converted = true;
            break;
        }
        case u's':
        case u'S': {
            FieldSink sink(args, store, narrow);
            std::size_t n = 0;
            for (; *p && !iswspace(*p) && (!width || n < width); ++p, ++n)
                sink.Put(*p);
            sink.End();
            stored += store;
            converted = true;
            break;
        }
        case u'c':
        case u'C': {
            FieldSink sink(args, store, narrow);
            std::size_t n = width ? width : 1;
            for (std::size_t i = 0; i < n; ++i, ++p) {
                if (!*p) return finish(false);
                sink.Put(*p);
            }
            stored += store;
            converted = true;
            break;
        }
        case u'[': {
            bool negated = *f == u'^';
            if (negated) ++f;
            std::u16string set;
            if (*f == u']') set += *f++;
            while (*f && *f != u']')
                set += *f++;
            if (*f == u']') ++f;
            FieldSink sink(args, store, narrow);
            std::size_t n = 0;
            for (; *p && InScanSet(*p, set, negated) && (!width || n < width); ++p, ++n)
                sink.Put(*p);
            if (n == 0) return finish(false);
            sink.End();
            stored += store;
            converted = true;
            break;
        }
        default:
            return finish(false);
        }
    }
    return finish(false);
}

int swscanf(const WCHAR* text, const WCHAR* format, ...) {
    va_list args;
    va_start(args, format);
    int n = vswscanf(text, format, args);
    va_end(args);
    return n;
}
