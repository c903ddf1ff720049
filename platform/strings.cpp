#include "platform/strings.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

size_t Length(const WCHAR* text) {
    return std::char_traits<WCHAR>::length(text);
}

bool IsSpace(WCHAR c) {
    return c == u' ' || (c >= u'\t' && c <= u'\r');
}

bool IsDelimiter(WCHAR c, LPCWSTR delimiters) {
    for (const WCHAR* d = delimiters; d && *d; ++d)
        if (*d == c) return true;
    return false;
}

} // namespace

BOOL AppendBackslash(CString& text) {
    int n = text.GetLength();
    if (n > 0 && text[n - 1] == u'\\') return FALSE;
    text += u"\\";
    return TRUE;
}

BOOL AddBackslash(WCHAR* text) {
    if (!text) return FALSE;
    size_t n = Length(text);
    if (n > 0 && text[n - 1] == u'\\') return FALSE;
    text[n] = u'\\';
    text[n + 1] = 0;
    return TRUE;
}

BOOL DropLeadingChars(int count, WCHAR* text) {
    if (!text || count < 0) return FALSE;
    size_t n = Length(text);
    if (n <= static_cast<size_t>(count)) return FALSE;
    std::memmove(text, text + count, (n - count + 1) * sizeof(WCHAR));
    return TRUE;
}

void StripLeadingChar(WCHAR* text, WCHAR c) {
    if (text && text[0] == c && c) std::memmove(text, text + 1, Length(text) * sizeof(WCHAR));
}

void StripTrailingChar(WCHAR* text, WCHAR c) {
    if (!text) return;
    size_t n = Length(text);
    if (n > 0 && text[n - 1] == c) text[n - 1] = 0;
}

int FindNoCase(const CString& text, const CString& part) {
    CString upperText(text), upperPart(part);
    upperText.MakeUpper();
    upperPart.MakeUpper();
    return upperText.Find(upperPart);
}

void SplitFirstToken(CString& text, LPCWSTR delimiters, CString& head, BOOL unescape) {
    std::u16string rest(ce::View(text));
    std::u16string token;
    for (;;) {
        bool quoted = false;
        size_t at = 0;
        for (; at < rest.size(); ++at) {
            if (rest[at] == u'"')
                quoted = !quoted;
            else if (!quoted && IsDelimiter(rest[at], delimiters))
                break;
        }
        if (at == rest.size()) {
            token = rest;
            rest.clear();
            break;
        }
        token = rest.substr(0, at);
        rest.erase(0, at + 1);
        if (at > 0) break;
    }
    size_t first = 0, last = token.size();
    while (first < last && IsSpace(token[first]))
        ++first;
    while (last > first && IsSpace(token[last - 1]))
        --last;
    token = token.substr(first, last - first);

    bool replaced = false;
    if (unescape) {
        for (size_t at = token.find(u"\\\""); at != std::u16string::npos;
             at = token.find(u"\\\"", at + 1)) {
            token.erase(at, 1);
            replaced = true;
        }
    }
    if (!replaced) {
        if (!token.empty() && token.front() == u'"') token.erase(0, 1);
        if (!token.empty() && token.back() == u'"') token.pop_back();
    }
    head = token.c_str();
    text = rest.c_str();
}

int NextCommandLineToken(LPCWSTR* cursor, LPCWSTR* start) {
    const WCHAR* p = *cursor;
    while (*p && IsSpace(*p))
        ++p;
    *start = p;
    if (!*p) {
        *cursor = p;
        return 0;
    }
    if (*p == u'"') {
        const WCHAR* close = p + 1;
        while (*close && *close != u'"')
            ++close;
        if (*close) {
            *start = p + 1;
            *cursor = close + 1;
            return static_cast<int>(close - (p + 1));
        }
        *cursor = close;
        return static_cast<int>(close - p);
    }
    const WCHAR* end = p;
    while (*end && !IsSpace(*end))
        ++end;
    *cursor = end;
    return static_cast<int>(end - p);
}

void FreeList(void** head) {
    void* node = *head;
    while (node) {
        void* next = *static_cast<void**>(node);
        std::free(node);
        node = next;
    }
    *head = nullptr;
}
