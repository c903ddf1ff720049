// Case-sensitive wildcards for remote and local file names: "*", "?",
// "[a-c]", "[^x]", and "\" for a literal next character.
#pragma once

enum { WC_TRAILINGBACKSLASH = -1, WC_UNCLOSEDCLASS = -2, WC_INVALIDRANGE = -3 };

// 1 match, 0 no match, negative for a malformed pattern.
int wild_match(const char* pattern, const char* name);
// Matches the pattern up to its next "*" at the start of *name; on a match
// advances both pointers past what matched.
int wild_match_fragment(const char** pattern, const char** name);
// 1 when the pattern has no wildcard (out, when given, gets it without its
// backslashes); 0 when it has an unescaped "*", "?", "[" or "]".
int wild_unescape(char* out, const char* pattern);
