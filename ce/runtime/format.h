// The one printf-style formatter of the program, with the device's rules.
//
// In a wide format %s and %c take wide arguments, %S, %hs, %C and %hc narrow
// ones, %ls and %lc wide ones; in a narrow format %s and %c are narrow, %S,
// %ls, %C and %lc wide. Narrow text crosses over through Windows-1252.
// Conversions: d i u x X o c C s S p n %, e E f g G; sizes h, l (32 bits, as
// the device's long), ll and I64 (64 bits), z (the host's size_t); flags
// - 0 + blank #; width and precision, also as *. A null string prints
// "(null)". An unknown conversion is copied to the output as written.
#pragma once

#include "ce/runtime/types.h"

#include <cstdarg>
#include <string>

// Counted forms: at most `count` characters. When the text and its NUL fit,
// both are written and the length returned; when the text is exactly `count`
// long it is written without a NUL and `count` returned; when it is longer,
// `count` characters are written without a NUL and -1 is returned.
int _vsnwprintf(WCHAR* buf, std::size_t count, const WCHAR* format, va_list args);
int _snwprintf(WCHAR* buf, std::size_t count, const WCHAR* format, ...);
int _vsnprintf(char* buf, std::size_t count, const char* format, va_list args);
int _snprintf(char* buf, std::size_t count, const char* format, ...);

// Uncounted forms: the caller's buffer must hold the text and its NUL.
int swprintf(WCHAR* buf, const WCHAR* format, ...);
int vswprintf(WCHAR* buf, const WCHAR* format, va_list args);
int wsprintf(WCHAR* buf, const WCHAR* format, ...);
int wvsprintf(WCHAR* buf, const WCHAR* format, va_list args);

namespace ce {

std::u16string FormatV(const WCHAR* format, va_list args);
std::u16string Format(const WCHAR* format, ...);
std::string FormatNarrowV(const char* format, va_list args);
std::string FormatNarrow(const char* format, ...);

} // namespace ce
