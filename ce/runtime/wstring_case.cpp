// Character classes and case mapping of the device's 16-bit characters.
#include "ce/runtime/wstring.h"

#include "ce/runtime/case_fold.h"

WCHAR towupper(char16_t c) {
    return ce::UpperUnit(c);
}

WCHAR towlower(char16_t c) {
    return ce::LowerUnit(c);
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
