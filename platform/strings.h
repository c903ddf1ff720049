// Small helpers for paths and wide strings.
#pragma once

#include "ce/ce.h"

// Appends "\" unless the text ends with one; TRUE when appended.
BOOL AppendBackslash(CString& text);
// The same on a terminated buffer with room for one more character.
BOOL AddBackslash(WCHAR* text);

// Drops the first count characters in place when the text is longer.
BOOL DropLeadingChars(int count, WCHAR* text);
void StripLeadingChar(WCHAR* text, WCHAR c);
void StripTrailingChar(WCHAR* text, WCHAR c);

// Index of part in text without letter case, -1 when absent.
int FindNoCase(const CString& text, const CString& part);

// Takes the first token of text up to a delimiter outside double quotes
// (leading delimiters skipped), trimmed; text keeps what follows. With
// unescape, \" becomes "; otherwise one outer quote is dropped at each end.
void SplitFirstToken(CString& text, LPCWSTR delimiters, CString& head, BOOL unescape);

// The next blank-separated or double-quoted token at *cursor: *start points
// at it, the length is returned (0 at the end) and *cursor moves past it.
int NextCommandLineToken(LPCWSTR* cursor, LPCWSTR* start);

// Frees a malloc'd singly linked list whose nodes start with the next pointer.
void FreeList(void** head);
