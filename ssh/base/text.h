// Text building, number parsing and printing, base64 groups.
#pragma once

#include <cstdarg>
#include <cstdint>

// New buffers from checked_calloc; the caller frees them with free().
char* text_dup(const char* text);
// Concatenation of texts; the list ends with nullptr.
char* text_concat(const char* text, ...);
char* text_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
char* text_vprintf(const char* format, va_list ap);

// Decimal text of the 64-bit value high:low; out holds at least 21 bytes.
void u64_to_decimal(uint32_t high, uint32_t low, char* out);

// "16 k", "1G": a decimal number with an optional k, M or G suffix.
uint32_t parse_size_suffix(const char* text);

// Caret notation ("^C", "^<27>", "^~"); 0 and no rest when not understood.
unsigned parse_ctrl_char(const char* text, const char** rest);

// Four base64 characters for 1 to 3 bytes, "=" for the missing ones.
void base64_encode_group(const unsigned char* bytes, int count, char* out);
