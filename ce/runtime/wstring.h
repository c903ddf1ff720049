// The C library's wide-string functions for the device's 16-bit characters.
// The host's own wide functions work on four-byte wchar_t and cannot be used;
// these overloads take WCHAR (char16_t) and behave as the device's library.
//
// Case mapping (towupper, towlower and everything built on them) is the
// device's one-unit mapping of ce/runtime/case_fold.h; _wcsicmp and
// _wcsnicmp find strings equal by its rule and order them by small letters.
#pragma once

#include "ce/runtime/types.h"

// The C library's headers first: their std:: using-declarations must see only
// the C library's own functions, not these overloads.
#include <cstdarg>
#include <cwchar>
#include <cwctype>
#include <string>

std::size_t wcslen(const WCHAR* s);
WCHAR* wcscpy(WCHAR* dst, const WCHAR* src);
WCHAR* wcsncpy(WCHAR* dst, const WCHAR* src, std::size_t count);
WCHAR* wcscat(WCHAR* dst, const WCHAR* src);
WCHAR* wcsncat(WCHAR* dst, const WCHAR* src, std::size_t count);
int wcscmp(const WCHAR* a, const WCHAR* b);
int wcsncmp(const WCHAR* a, const WCHAR* b, std::size_t count);
int _wcsicmp(const WCHAR* a, const WCHAR* b);
int _wcsnicmp(const WCHAR* a, const WCHAR* b, std::size_t count);
const WCHAR* wcschr(const WCHAR* s, WCHAR c);
WCHAR* wcschr(WCHAR* s, WCHAR c);
const WCHAR* wcsrchr(const WCHAR* s, WCHAR c);
WCHAR* wcsrchr(WCHAR* s, WCHAR c);
const WCHAR* wcsstr(const WCHAR* s, const WCHAR* sub);
WCHAR* wcsstr(WCHAR* s, const WCHAR* sub);
const WCHAR* wcspbrk(const WCHAR* s, const WCHAR* set);
WCHAR* wcspbrk(WCHAR* s, const WCHAR* set);
std::size_t wcsspn(const WCHAR* s, const WCHAR* set);
std::size_t wcscspn(const WCHAR* s, const WCHAR* set);
WCHAR* _wcsupr(WCHAR* s);
WCHAR* _wcslwr(WCHAR* s);
// The device's names for the case-free compares.
inline int wcsicmp(const WCHAR* a, const WCHAR* b) {
    return _wcsicmp(a, b);
}
inline int _wcscmpi(const WCHAR* a, const WCHAR* b) {
    return _wcsicmp(a, b);
}

WCHAR towupper(char16_t c);
WCHAR towlower(char16_t c);
// Blank, tab, CR, LF, VT, FF, no-break space and the Unicode blanks.
int iswspace(char16_t c);
// '0' to '9' only.
int iswdigit(char16_t c);
// The letters that the case mapping knows, plus ª º ß and the other
// Latin-1 letters without case.
int iswalpha(char16_t c);
int iswxdigit(char16_t c);
int iswupper(char16_t c);
int iswlower(char16_t c);
int iswalnum(char16_t c);

// Number parsing: leading blanks, an optional sign, digits; no number gives 0.
// `long` is 32 bits on the device: results saturate at its range.
int _wtoi(const WCHAR* s);
long _wtol(const WCHAR* s);
LONGLONG _wtoi64(const WCHAR* s);
long wcstol(const WCHAR* s, WCHAR** end, int base);
unsigned long wcstoul(const WCHAR* s, WCHAR** end, int base);
LONGLONG _wcstoi64(const WCHAR* s, WCHAR** end, int base);
ULONGLONG _wcstoui64(const WCHAR* s, WCHAR** end, int base);

// Numbers to text in a radix of 2 to 36 (lower-case digits); the buffer must
// hold the result (33 characters for 32 bits, 65 for 64).
WCHAR* _itow(int value, WCHAR* buf, int radix);
WCHAR* _ltow(long value, WCHAR* buf, int radix);
WCHAR* _ultow(unsigned long value, WCHAR* buf, int radix);
WCHAR* _i64tow(LONGLONG value, WCHAR* buf, int radix);
WCHAR* _ui64tow(ULONGLONG value, WCHAR* buf, int radix);

// Scanning a wide text. Supported: %d %i %u %x %X %o with h, l, ll or I64
// sizes, %s and %c (into WCHAR buffers; %S, %hs and %hc into char buffers),
// %[set] and %[^set], %n, %% and '*' to skip an assignment; widths. Returns
// the number of fields stored, or -1 (EOF) when the text ends before the
// first conversion.
int swscanf(const WCHAR* text, const WCHAR* format, ...);
int vswscanf(const WCHAR* text, const WCHAR* format, va_list args);
