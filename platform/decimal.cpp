#include "platform/decimal.h"

namespace {
bool IsSpace(WCHAR c) {
    return c == u' ' || (c >= u'\t' && c <= u'\r');
}
} // namespace

BOOL ParseDecimalStrict(DWORD* number, LPCWSTR text, BOOL strict) {
    *number = 0;
    if (!text) return FALSE;
    if (!strict)
        while (IsSpace(*text))
            ++text;
    if (text[0] == u'0' && text[1] == 0) return TRUE;
    if (*text < u'1' || *text > u'9') return FALSE;
    unsigned long long value = 0;
    const WCHAR* p = text;
    for (; *p >= u'0' && *p <= u'9'; ++p) {
        value = value * 10 + static_cast<unsigned>(*p - u'0');
        if (value > 0xFFFFFFFFull) value = 0xFFFFFFFFull + 1; // saturate, stays refused
    }
    if (!strict)
        while (IsSpace(*p))
            ++p;
    if (*p != 0) return FALSE;
    if (value >= 0xFFFFFFFFull) return FALSE;
    *number = static_cast<DWORD>(value);
    return TRUE;
}
