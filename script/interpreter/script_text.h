// Small text rules of the script language: the blanks that separate its
// tokens, trimming them, and comparing words without regard to ASCII case.
#pragma once

#include <string>
#include <string_view>

inline bool IsScriptBlank(char16_t c) {
    return c == u' ' || c == u'\r' || c == u'\n' || c == u'\t';
}

inline std::u16string TrimBlanks(std::u16string_view s) {
    size_t a = 0, b = s.size();
    while (a < b && IsScriptBlank(s[a]))
        a++;
    while (b > a && IsScriptBlank(s[b - 1]))
        b--;
    return std::u16string(s.substr(a, b - a));
}

inline bool EqualsNoCase(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++) {
        char16_t x = a[i], y = b[i];
        if (x >= u'A' && x <= u'Z') x = char16_t(x - u'A' + u'a');
        if (y >= u'A' && y <= u'Z') y = char16_t(y - u'A' + u'a');
        if (x != y) return false;
    }
    return true;
}
