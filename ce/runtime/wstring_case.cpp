// Character classes and case mapping of the device's 16-bit characters.
#include "ce/runtime/wstring.h"

namespace {

// Latin Extended-A alternates capital and small letters in pairs; the pairs
// start on an even code in 0100-0137 and 014A-0177, on an odd one in
// 0139-0148 and 0179-017E. 0130/0131 (dotted/dotless i) stay as they are so
// that mapping round-trips.
bool ExtendedAPair(char16_t c, char16_t& upper, char16_t& lower) {
    bool evenFirst;
    if ((c >= 0x0100 && c <= 0x012F) || (c >= 0x0132 && c <= 0x0137) ||
        (c >= 0x014A && c <= 0x0177))
        evenFirst = true;
    else if ((c >= 0x0139 && c <= 0x0148) || (c >= 0x0179 && c <= 0x017E))
        evenFirst = false;
    else
        return false;
    bool isUpper = ((c & 1) == 0) == evenFirst;
    upper = isUpper ? c : static_cast<char16_t>(c - 1);
    lower = isUpper ? static_cast<char16_t>(c + 1) : c;
    return true;
}

} // namespace

WCHAR towupper(char16_t c) {
    if (c >= u'a' && c <= u'z') return static_cast<WCHAR>(c - 0x20);
    if (c < 0x80) return c;
    if ((c >= 0xE0 && c <= 0xFE && c != 0xF7)) return static_cast<WCHAR>(c - 0x20);
    if (c == 0xFF) return 0x0178;
    char16_t up, low;
    if (ExtendedAPair(c, up, low)) return up;
    if (c == 0x03C2) return 0x03A3; // final sigma
    if (c >= 0x03B1 && c <= 0x03C9) return static_cast<WCHAR>(c - 0x20);
    if (c >= 0x0430 && c <= 0x044F) return static_cast<WCHAR>(c - 0x20);
    if (c >= 0x0450 && c <= 0x045F) return static_cast<WCHAR>(c - 0x50);
    return c;
}

WCHAR towlower(char16_t c) {
    if (c >= u'A' && c <= u'Z') return static_cast<WCHAR>(c + 0x20);
    if (c < 0x80) return c;
    if ((c >= 0xC0 && c <= 0xDE && c != 0xD7)) return static_cast<WCHAR>(c + 0x20);
    if (c == 0x0178) return 0xFF;
    char16_t up, low;
    if (ExtendedAPair(c, up, low)) return low;
    if (c >= 0x0391 && c <= 0x03A9 && c != 0x03A2) return static_cast<WCHAR>(c + 0x20);
    if (c >= 0x0410 && c <= 0x042F) return static_cast<WCHAR>(c + 0x20);
    if (c >= 0x0400 && c <= 0x040F) return static_cast<WCHAR>(c + 0x50);
    return c;
}

int iswupper(char16_t c) {
    return towlower(c) != c;
}
int iswlower(char16_t c) {
    return towupper(c) != c || c == 0xDF;
}

int iswspace(char16_t c) {
    return c == u' ' || (c >= 0x09 && c <= 0x0D) || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

int iswdigit(char16_t c) {
    return c >= u'0' && c <= u'9';
}

int iswxdigit(char16_t c) {
    return iswdigit(c) || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

int iswalpha(char16_t c) {
    return towupper(c) != c || towlower(c) != c || c == 0xAA || c == 0xBA || c == 0xDF ||
           c == 0xB5 || c == 0x0138 || c == 0x0149 || c == 0x017F || c == 0x0130 || c == 0x0131;
}

int iswalnum(char16_t c) {
    return iswalpha(c) || iswdigit(c);
}
