// Text to numbers and numbers to text, with the device's 32-bit long.
#include "ce/runtime/wstring.h"

#include <cstdint>
#include <limits>

namespace {

int DigitValue(WCHAR c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'z') return c - u'a' + 10;
    if (c >= u'A' && c <= u'Z') return c - u'A' + 10;
    return 99;
}

// Parses the magnitude; `overflow` tells that it passed `limit`.
struct Parsed {
    ULONGLONG magnitude = 0;
    bool negative = false;
    bool overflow = false;
    const WCHAR* end = nullptr;
};

Parsed ParseNumber(const WCHAR* s, int base, ULONGLONG limit) {
    Parsed r;
    r.end = s;
    if (!s || base < 0 || base == 1 || base > 36) return r;
    const WCHAR* p = s;
    while (iswspace(*p))
        ++p;
    if (*p == u'-' || *p == u'+') r.negative = *p++ == u'-';
    if ((base == 0 || base == 16) && p[0] == u'0' && (p[1] == u'x' || p[1] == u'X') &&
        DigitValue(p[2]) < 16) {
        p += 2;
        base = 16;
    } else if (base == 0) {
        base = p[0] == u'0' ? 8 : 10;
    }
    const WCHAR* digits = p;
    for (; DigitValue(*p) < base; ++p) {
        auto d = static_cast<ULONGLONG>(DigitValue(*p));
        if (r.overflow || r.magnitude > (limit - d) / static_cast<ULONGLONG>(base))
            r.overflow = true;
        else
            r.magnitude = r.magnitude * static_cast<ULONGLONG>(base) + d;
    }
    if (p != digits) r.end = p;
    return r;
}

template <typename T> T Signed(const WCHAR* s, WCHAR** end, int base) {
    constexpr auto maxv = static_cast<ULONGLONG>(std::numeric_limits<T>::max());
    Parsed r = ParseNumber(s, base, maxv + 1);
    if (end) *end = const_cast<WCHAR*>(r.end);
    if (r.negative) {
        if (r.overflow) return std::numeric_limits<T>::min();
        if (r.magnitude == maxv + 1) return std::numeric_limits<T>::min();
        return static_cast<T>(-static_cast<T>(r.magnitude));
    }
    if (r.overflow || r.magnitude > maxv) return std::numeric_limits<T>::max();
    return static_cast<T>(r.magnitude);
}

template <typename T> T Unsigned(const WCHAR* s, WCHAR** end, int base) {
    constexpr auto maxv = static_cast<ULONGLONG>(std::numeric_limits<T>::max());
    Parsed r = ParseNumber(s, base, maxv);
    if (end) *end = const_cast<WCHAR*>(r.end);
    if (r.overflow) return std::numeric_limits<T>::max();
    // As the C library: a minus sign negates in the unsigned type.
    return r.negative ? static_cast<T>(-static_cast<T>(r.magnitude)) : static_cast<T>(r.magnitude);
}

WCHAR* ToText(ULONGLONG magnitude, bool negative, WCHAR* buf, int radix) {
    if (radix < 2 || radix > 36) radix = 10;
    WCHAR tmp[66];
    int n = 0;
    do {
        auto d = static_cast<int>(magnitude % static_cast<ULONGLONG>(radix));
        tmp[n++] = static_cast<WCHAR>(d < 10 ? u'0' + d : u'a' + d - 10);
        magnitude /= static_cast<ULONGLONG>(radix);
    } while (magnitude);
    WCHAR* p = buf;
    if (negative) *p++ = u'-';
    while (n)
        *p++ = tmp[--n];
    *p = 0;
    return buf;
}

ULONGLONG Magnitude(LONGLONG v) {
    return v < 0 ? 0 - static_cast<ULONGLONG>(v) : static_cast<ULONGLONG>(v);
}

} // namespace

long wcstol(const WCHAR* s, WCHAR** end, int base) {
    return Signed<std::int32_t>(s, end, base);
}

unsigned long wcstoul(const WCHAR* s, WCHAR** end, int base) {
    return Unsigned<std::uint32_t>(s, end, base);
}

LONGLONG _wcstoi64(const WCHAR* s, WCHAR** end, int base) {
    return Signed<std::int64_t>(s, end, base);
}

ULONGLONG _wcstoui64(const WCHAR* s, WCHAR** end, int base) {
    return Unsigned<std::uint64_t>(s, end, base);
}

int _wtoi(const WCHAR* s) {
    return Signed<std::int32_t>(s, nullptr, 10);
}
long _wtol(const WCHAR* s) {
    return Signed<std::int32_t>(s, nullptr, 10);
}
LONGLONG _wtoi64(const WCHAR* s) {
    return Signed<std::int64_t>(s, nullptr, 10);
}

// As the device: a negative value has a sign only in radix 10; otherwise its
// 32-bit (or 64-bit) pattern is written.
WCHAR* _itow(int value, WCHAR* buf, int radix) {
    if (radix == 10) return ToText(Magnitude(value), value < 0, buf, radix);
    return ToText(static_cast<std::uint32_t>(value), false, buf, radix);
}
WCHAR* _ltow(long value, WCHAR* buf, int radix) {
    return _itow(static_cast<int>(value), buf, radix);
}
WCHAR* _ultow(unsigned long value, WCHAR* buf, int radix) {
    return ToText(static_cast<std::uint32_t>(value), false, buf, radix);
}
WCHAR* _i64tow(LONGLONG value, WCHAR* buf, int radix) {
    if (radix == 10) return ToText(Magnitude(value), value < 0, buf, radix);
    return ToText(static_cast<ULONGLONG>(value), false, buf, radix);
}
WCHAR* _ui64tow(ULONGLONG value, WCHAR* buf, int radix) {
    return ToText(value, false, buf, radix);
}
