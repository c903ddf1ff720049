// Whole text files of the DM text handler: read with their encoding found by
// the byte-order mark, and written back in that encoding without loss of the
// old text on a failed write.
#pragma once

#include "ce/ce.h"

#include <string>

// 0 the ANSI code page, 1 UTF-16LE, 2 UTF-16BE, 3 UTF-8 (each with its mark).
enum class TextEncoding : int { Ansi = 0, Utf16LE = 1, Utf16BE = 2, Utf8 = 3 };

// The text of bytes, the mark dropped, and its encoding.
std::u16string DecodeTextDetectBom(const std::string& bytes, TextEncoding* encoding);
// The bytes of text: ANSI plain, UTF-8 after EF BB BF, both UTF-16 forms as
// UTF-16LE after FF FE.
std::string EncodeText(const std::u16string& text, TextEncoding encoding);

// FALSE with the system's error when the file cannot be read.
BOOL ReadTextFileDetectBom(LPCWSTR path, std::u16string* text, TextEncoding* encoding);
// Writes the file anew through a companion file that replaces it only once it
// is complete; FALSE with the error of the failing step, the old file intact.
BOOL WriteTextFileReplacing(LPCWSTR path, const std::string& bytes);
