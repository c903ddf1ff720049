// The registry text of `cedev reg dump` and `cedev reg import` (docs/cedev.md).
#pragma once

#include "ce/ce.h"

#include <string>
#include <string_view>
#include <vector>

namespace cedev {

struct KeyPath {
    HKEY root = nullptr;
    std::vector<std::u16string> levels;
};

struct RegOp {
    enum Kind { OpenKey, DeleteKey, SetValue, DeleteValue };
    Kind kind = OpenKey;
    int line = 0;
    KeyPath key;         // OpenKey, DeleteKey
    std::u16string name; // SetValue, DeleteValue: in the last opened key
    DWORD type = 0;
    std::vector<BYTE> data;
};

struct ParseError {
    int line = 0;
    std::string message;
};

// Parses a whole text. On the first error returns false with its line.
bool ParseRegText(std::string_view text, std::vector<RegOp>& ops, ParseError& error);

// A key path as it stands between the brackets: a root name (HKEY_LOCAL_MACHINE
// or HKLM and the like), then "\" and a name for each level.
bool ParseKeyPath(std::string_view text, KeyPath& path, std::string& error);

std::string FormatKeyPath(const KeyPath& path);
void AppendKeyPath(std::string& out, const KeyPath& path);
// The whole line, without its line feed.
std::string FormatValueLine(std::u16string_view name, DWORD type, const std::vector<BYTE>& data);
void AppendValueLine(std::string& out, std::u16string_view name, DWORD type, const BYTE* data,
                     size_t bytes);

// The levels joined by "\" (the form the registry calls take).
std::u16string JoinLevels(const KeyPath& path);

} // namespace cedev
