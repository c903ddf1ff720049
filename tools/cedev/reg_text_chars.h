// Characters of the registry text: strict UTF-8 and quoted strings.
#pragma once

#include <string>
#include <string_view>

namespace cedev {

// UTF-8 to UTF-16; false on malformed UTF-8 (overlong forms, surrogates,
// truncated sequences, code points past U+10FFFF).
bool DecodeUtf8(std::string_view text, std::u16string& out);

// True when the name can stand bare in a key path: no control characters,
// no unpaired surrogates, no leading quote.
bool IsBareName(std::u16string_view name);

// Appends text as UTF-8 between quotes; "\", quotes, control characters and
// unpaired surrogates are escaped.
void AppendQuoted(std::string& out, std::u16string_view text);
// Appends UTF-8 as it stands (for bare names).
void AppendUtf8(std::string& out, std::u16string_view text);

// Reads a quoted string at text[at] (which must be '"'), leaves at past the
// closing quote. On error returns false with a message.
bool ReadQuoted(std::string_view text, size_t& at, std::u16string& out, std::string& error);

} // namespace cedev
