// Wide-string functions on 16-bit characters: copying, comparing, searching.
#include "ce/runtime/wstring.h"

#include "ce/runtime/case_fold.h"

std::size_t wcslen(const WCHAR* s) {
    const WCHAR* p = s;
    while (*p)
        ++p;
    return static_cast<std::size_t>(p - s);
}

WCHAR* wcscpy(WCHAR* dst, const WCHAR* src) {
    WCHAR* d = dst;
    while ((*d++ = *src++) != 0) {
    }
    return dst;
}

WCHAR* wcsncpy(WCHAR* dst, const WCHAR* src, std::size_t count) {
    std::size_t i = 0;
    for (; i < count && src[i]; ++i)
        dst[i] = src[i];
    for (; i < count; ++i)
        dst[i] = 0;
    return dst;
}

WCHAR* wcscat(WCHAR* dst, const WCHAR* src) {
    wcscpy(dst + wcslen(dst), src);
    return dst;
}

WCHAR* wcsncat(WCHAR* dst, const WCHAR* src, std::size_t count) {
    WCHAR* d = dst + wcslen(dst);
    std::size_t i = 0;
    for (; i < count && src[i]; ++i)
        d[i] = src[i];
    d[i] = 0;
    return dst;
}

int wcscmp(const WCHAR* a, const WCHAR* b) {
    for (;; ++a, ++b) {
        if (*a != *b) return *a < *b ? -1 : 1;
        if (!*a) return 0;
    }
}

int wcsncmp(const WCHAR* a, const WCHAR* b, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
        if (!a[i]) return 0;
    }
    return 0;
}

int _wcsnicmp(const WCHAR* a, const WCHAR* b, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        // equal by the device's upper case, ordered by the small letters
        WCHAR x = ce::SmallKeyUnit(a[i]);
        WCHAR y = ce::SmallKeyUnit(b[i]);
        if (x != y) return x < y ? -1 : 1;
        if (!x) return 0;
    }
    return 0;
}

int _wcsicmp(const WCHAR* a, const WCHAR* b) {
    return _wcsnicmp(a, b, static_cast<std::size_t>(-1));
}

const WCHAR* wcschr(const WCHAR* s, WCHAR c) {
    for (;; ++s) {
        if (*s == c) return s;
        if (!*s) return nullptr;
    }
}
WCHAR* wcschr(WCHAR* s, WCHAR c) {
    return const_cast<WCHAR*>(wcschr(const_cast<const WCHAR*>(s), c));
}

const WCHAR* wcsrchr(const WCHAR* s, WCHAR c) {
    const WCHAR* found = nullptr;
    for (;; ++s) {
        if (*s == c) found = s;
        if (!*s) return found;
    }
}
WCHAR* wcsrchr(WCHAR* s, WCHAR c) {
    return const_cast<WCHAR*>(wcsrchr(const_cast<const WCHAR*>(s), c));
}

const WCHAR* wcsstr(const WCHAR* s, const WCHAR* sub) {
    if (!*sub) return s;
    for (; *s; ++s) {
        std::size_t i = 0;
        while (sub[i] && s[i] == sub[i])
            ++i;
        if (!sub[i]) return s;
    }
    return nullptr;
}
WCHAR* wcsstr(WCHAR* s, const WCHAR* sub) {
    return const_cast<WCHAR*>(wcsstr(const_cast<const WCHAR*>(s), sub));
}

static bool InSet(WCHAR c, const WCHAR* set) {
    for (; *set; ++set)
        if (*set == c) return true;
    return false;
}

const WCHAR* wcspbrk(const WCHAR* s, const WCHAR* set) {
    for (; *s; ++s)
        if (InSet(*s, set)) return s;
    return nullptr;
}
WCHAR* wcspbrk(WCHAR* s, const WCHAR* set) {
    return const_cast<WCHAR*>(wcspbrk(const_cast<const WCHAR*>(s), set));
}

std::size_t wcsspn(const WCHAR* s, const WCHAR* set) {
    std::size_t n = 0;
    while (s[n] && InSet(s[n], set))
        ++n;
    return n;
}

std::size_t wcscspn(const WCHAR* s, const WCHAR* set) {
    std::size_t n = 0;
    while (s[n] && !InSet(s[n], set))
        ++n;
    return n;
}

WCHAR* _wcsupr(WCHAR* s) {
    for (WCHAR* p = s; *p; ++p)
        *p = towupper(*p);
    return s;
}

WCHAR* _wcslwr(WCHAR* s) {
    for (WCHAR* p = s; *p; ++p)
        *p = towlower(*p);
    return s;
}
