// The device's locale: the user's language, from profile.ini [Device] Locale
// (four hexadecimal digits, "0409" when unset).
#pragma once

#include "ce/runtime/types.h"

using LCID = DWORD;
using LCTYPE = DWORD;

#define LOCALE_SYSTEM_DEFAULT 0x0800u
#define LOCALE_USER_DEFAULT 0x0400u
#define LOCALE_ILANGUAGE 0x00000001u

#ifndef ERROR_INVALID_FLAGS
#define ERROR_INVALID_FLAGS 1004L
#endif

// Only LOCALE_ILANGUAGE is served. Returns the characters written with the
// NUL (size 0: the size needed); 0 with ERROR_INSUFFICIENT_BUFFER or
// ERROR_INVALID_FLAGS.
int GetLocaleInfo(LCID locale, LCTYPE type, LPWSTR buffer, int size);
