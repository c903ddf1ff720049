#include "platform/net/tagstage_data_processor.h"

BOOL IsEscaped(const CString& text, int index) {
    int run = 0;
    for (int i = index - 1; i >= 0 && i < text.GetLength() && text[i] == u'^'; --i)
        ++run;
    return run % 2 == 1;
}

int FindNextSeparator(const CString& text, int position) {
    for (int i = position < 0 ? 0 : position; i < text.GetLength(); ++i)
        if (text[i] == u'~' && !IsEscaped(text, i)) return i;
    return -1;
}

CString UnescapeField(const CString& text) {
    CString out;
    for (int i = 0; i < text.GetLength(); ++i) {
        if (text[i] == u'^') {
            if (++i >= text.GetLength()) break;
        }
        out += text[i];
    }
    return out;
}

CString GetNextField(const CString& text, int& position) {
    int end = FindNextSeparator(text, position);
    if (end < 0) return CString();
    CString field = UnescapeField(text.Mid(position, end - position));
    position = end + 1;
    return field;
}
