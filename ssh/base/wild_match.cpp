#include "ssh/base/wild_match.h"

#include <cstring>

namespace {

// Checks one set starting after its "["; returns the pointer after "]" or
// none with the error in *err.
const char* scan_set(const char* p, int* err) {
    if (*p == '^') ++p;
    while (*p != ']') {
        if (!*p) {
            *err = WC_UNCLOSEDCLASS;
            return nullptr;
        }
        if (*p == '\\') {
            if (!*++p) {
                *err = WC_TRAILINGBACKSLASH;
                return nullptr;
            }
        }
        ++p;
        if (*p == '-') {
            ++p;
            if (*p == ']') {
                *err = WC_INVALIDRANGE;
                return nullptr;
            }
            if (*p == '\\') {
                if (!*++p) {
                    *err = WC_TRAILINGBACKSLASH;
                    return nullptr;
                }
            }
            if (!*p) {
                *err = WC_UNCLOSEDCLASS;
                return nullptr;
            }
            ++p;
        }
    }
    return p + 1;
}

int validate(const char* p) {
    int err = 0;
    while (*p) {
        if (*p == '\\') {
            if (!*++p) return WC_TRAILINGBACKSLASH;
            ++p;
        } else if (*p == '[') {
            p = scan_set(p + 1, &err);
            if (!p) return err;
        } else {
            ++p;
        }
    }
    return 0;
}

// Does the set starting after "[" hold c? *p moves past the "]".
bool set_holds(const char** pp, unsigned char c) {
    const char* p = *pp;
    bool negated = *p == '^';
    if (negated) ++p;
    bool hit = false;
    while (*p != ']') {
        if (*p == '\\') ++p;
        unsigned char lo = static_cast<unsigned char>(*p++);
        unsigned char hi = lo;
        if (*p == '-') {
            ++p;
            if (*p == '\\') ++p;
            hi = static_cast<unsigned char>(*p++);
        }
        if (lo > hi) {
            unsigned char t = lo;
            lo = hi;
            hi = t;
        }
        if (c >= lo && c <= hi) hit = true;
    }
    *pp = p + 1;
    return hit != negated;
}

// Matches a fragment (pattern up to "*" or end) at name, which must hold
// enough characters. Pattern already validated.
bool fragment_at(const char** pp, const char** nn) {
    const char* p = *pp;
    const char* n = *nn;
    while (*p && *p != '*') {
        if (!*n) return false;
        unsigned char c = static_cast<unsigned char>(*n);
        if (*p == '?') {
            ++p;
        } else if (*p == '[') {
            ++p;
            if (!set_holds(&p, c)) return false;
        } else {
            if (*p == '\\') ++p;
            if (static_cast<unsigned char>(*p) != c) return false;
            ++p;
        }
        ++n;
    }
    *pp = p;
    *nn = n;
    return true;
}

// Characters of the name a fragment consumes; *end gets where it stops.
int fragment_length(const char* p, const char** end) {
    int len = 0;
    while (*p && *p != '*') {
        if (*p == '[') {
            int err;
            p = scan_set(p + 1, &err);
        } else {
            if (*p == '\\') ++p;
            ++p;
        }
        ++len;
    }
    *end = p;
    return len;
}

} // namespace

int wild_match_fragment(const char** pattern, const char** name) {
    if (int err = validate(*pattern)) return err;
    return fragment_at(pattern, name) ? 1 : 0;
}

int wild_match(const char* pattern, const char* name) {
    if (int err = validate(pattern)) return err;
    if (!fragment_at(&pattern, &name)) return 0;
    if (!*pattern) return *name ? 0 : 1;
    while (*pattern) {
        while (*pattern == '*')
            ++pattern;
        if (!*pattern) return 1;
        const char* end;
        int len = fragment_length(pattern, &end);
        bool last = !*end;
        int remaining = static_cast<int>(std::strlen(name));
        if (last) {
            if (remaining < len) return 0;
            const char* n = name + remaining - len;
            return fragment_at(&pattern, &n) ? 1 : 0;
        }
        bool found = false;
        for (; remaining >= len; ++name, --remaining) {
            const char* p = pattern;
            const char* n = name;
            if (fragment_at(&p, &n)) {
                pattern = p;
                name = n;
                found = true;
                break;
            }
        }
        if (!found) return 0;
    }
    return 1;
}

int wild_unescape(char* out, const char* pattern) {
    for (const char* p = pattern; *p; ++p) {
        if (*p == '\\') {
            if (!*++p) break;
        } else if (*p == '*' || *p == '?' || *p == '[' || *p == ']') {
            return 0;
        }
    }
    if (out) {
        for (const char* p = pattern; *p; ++p) {
            if (*p == '\\' && !*++p) break;
            *out++ = *p;
        }
        *out = 0;
    }
    return 1;
}
