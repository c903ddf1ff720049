// Custom-data expressions: values the server asks the device to report,
// each read from a source chosen by its prefix ("EXE://", "STDOUT://",
// "REG://", "INI://", "TXT://", "COUNTER://").
#pragma once

#include "ce/ce.h"

struct CustomDataItem {
    int Reserved = 0;
    WCHAR Name[81] = {};
    WCHAR Expression[MAX_PATH] = {};
    WCHAR Value[MAX_PATH] = {};
    CustomDataItem* next = nullptr;
};

// The value of one expression; an expression without a known prefix is its
// own value. Failures are the texts "<Error:BadSyntax>", "<Error:NoSuchFile>",
// "<Error:FileIO>" (or empty text).
CString EvaluateCustomData(const CString& expression);

// expression with its "%Name%" tokens replaced by the values of the items
// before `item` in the list.
CString SubstituteCustomData(const CustomDataItem* list, const CString& expression,
                             const CustomDataItem* item);

// Appends one item per value of the configuration-store section.
void LoadCustomDataList(CustomDataItem** list, LPCWSTR section);
// Evaluates every item in list order (an item sees the values before it).
void EvaluateCustomDataList(CustomDataItem* list);
// Name="value"; per reported item (names beginning with "?" are not
// reported; with onlyWithValue neither are empty values). In each value "="
// becomes 0x01 and ";" 0x02 (the item is rewritten); a value holding a quote
// character has it doubled, so it stays one value.
CString FormatCustomDataList(CustomDataItem* list, BOOL onlyWithValue);
void FreeCustomDataList(CustomDataItem** list);

// Runs "program arguments" and waits up to 5 seconds: its exit code (259
// while it still runs), -1 when it could not start.
int RunProcessWait(const CString& command);

// The TXT source on a file: line (1..10000) of an UTF-16LE (with its mark)
// or 8-bit file.
CString ReadCustomDataLine(LPCWSTR path, int line);
