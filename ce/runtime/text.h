// Text roads between the device's UTF-16, the host's UTF-8 and the device's
// 8-bit code page (Windows-1252).
#pragma once

#include "ce/runtime/types.h"

#include <string>
#include <string_view>

#define CP_ACP 0
#define CP_OEMCP 1
#define CP_UTF8 65001

namespace ce {

// Appends one code point (any value below 0x110000) as UTF-8.
void AppendUtf8(std::string& out, char32_t cp);

std::string Utf16ToUtf8(std::u16string_view text);
std::u16string Utf8ToUtf16(std::string_view text);

// One byte per character; characters the code page lacks become '?'.
std::string Utf16ToAnsi(std::u16string_view text);
std::u16string AnsiToUtf16(std::string_view text);

// The byte of the code page for one character, or -1 when it has none.
int AnsiByteFor(char16_t c);
char16_t AnsiCharFor(unsigned char b);

inline std::u16string_view View(const WCHAR* s) {
    return s ? std::u16string_view(s) : std::u16string_view();
}

} // namespace ce

int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wide, int wideCount, LPSTR out,
                        int outBytes, LPCSTR defaultChar, BOOL* usedDefault);
int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR text, int byteCount, LPWSTR out,
                        int outChars);
