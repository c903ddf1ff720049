#include "platform/config/name_value_list.h"

#include <new>

namespace {

bool IsBlank(WCHAR c) {
    return iswspace(c) != 0;
}

} // namespace

void CNameValueList::Clear() {
    m_strBody.Empty();
    m_strHeader.Empty();
    m_index.clear();
    m_index.shrink_to_fit();
}

void CNameValueList::SplitFirstToken(CString& text, CString& token) {
    bool quoted = false;
    int i = 0;
    for (; i < text.GetLength(); ++i) {
        if (text[i] == u'"') quoted = !quoted;
        if (text[i] == u';' && !quoted) break;
    }
    token = text.Left(i);
    text = i < text.GetLength() ? text.Mid(i + 1) : CString();
    token.Trim();
    if (token.GetLength() >= 2 && token[0] == u'"' && token[token.GetLength() - 1] == u'"')
        token.Trim(u'"');
}

void CNameValueList::Parse(LPCWSTR text) {
    Clear();
    CString rest(text ? text : u"");
    CString all = rest;
    CString token;
    SplitFirstToken(rest, token);
    if (token.Find(u'=', 1) < 0) {
        m_strHeader = token;
        m_strBody = rest;
    } else {
        m_strBody = all;
    }
    while (IndexNextItem()) {
    }
}

CString CNameValueList::ToString() const {
    if (m_strHeader.IsEmpty()) return m_strBody;
    return m_strHeader + u";" + m_strBody;
}

BOOL CNameValueList::IndexNextItem() {
    const CString& body = m_strBody;
    int length = body.GetLength();
    int at = m_index.empty() ? 0 : m_index.back().value + m_index.back().length;
    int equals = -1;
    for (;;) {
        while (at < length && (body[at] == u';' || IsBlank(body[at])))
            ++at;
        int stop = at;
        while (stop < length && body[stop] != u'=' && body[stop] != u';')
            ++stop;
        if (stop >= length) return FALSE;
        if (body[stop] == u'=') {
            equals = stop;
            break;
        }
        // A bare token ends at ";"; it must not swallow the next key.
        at = stop;
    }
    if (m_index.size() == m_index.capacity()) {
        try {
            m_index.reserve(m_index.capacity() + 20);
        } catch (const std::bad_alloc&) {
            m_index.clear();
            return FALSE;
        }
    }
    Entry entry{at, equals + 1, 0};
    bool quoted = false;
    int walk = entry.value;
    for (; walk < length; ++walk) {
        if (IsQuote(body[walk]))
            quoted = !quoted;
        else if (body[walk] == u';' && !quoted)
            break;
    }
    entry.length = walk - entry.value;
    m_index.push_back(entry);
    return TRUE;
}

int CNameValueList::FindKey(LPCWSTR name) const {
    if (!name) return -1;
    int n = static_cast<int>(wcslen(name));
    const CString& body = m_strBody;
    for (size_t i = 0; i < m_index.size(); ++i) {
        int key = m_index[i].key;
        if (key + n >= body.GetLength()) continue;
        if (_wcsnicmp(static_cast<LPCWSTR>(body) + key, name, static_cast<size_t>(n)) != 0)
            continue;
        WCHAR next = body[key + n];
        if (next == u'=' || IsBlank(next)) return static_cast<int>(i);
    }
    return -1;
}

CString CNameValueList::GetKey(int item) const {
    if (item < 0 || item >= GetCount()) return CString();
    const Entry& e = m_index[static_cast<size_t>(item)];
    CString key = m_strBody.Mid(e.key, e.value - 1 - e.key);
    key.TrimRight();
    return key;
}

CString CNameValueList::Unquote(const CString& value) const {
    int n = value.GetLength();
    if (n < 2) return value;
    WCHAR first = value[0];
    if (!(first == m_chQuote || first == u'"') || value[n - 1] != first) return value;
    CString inner = value.Mid(1, n - 2);
    // Set doubles the quote characters inside a quoted value.
    CString out;
    for (int i = 0; i < inner.GetLength(); ++i) {
        out += inner[i];
        if (IsQuote(inner[i]) && i + 1 < inner.GetLength() && inner[i + 1] == inner[i]) ++i;
    }
    return out;
}

BOOL CNameValueList::Remove(LPCWSTR name) {
    int item = FindKey(name);
    if (item < 0) return FALSE;
    size_t index = static_cast<size_t>(item);
    int start = m_index[index].key;
    int end = index + 1 < m_index.size() ? m_index[index + 1].key : m_strBody.GetLength();
    int removed = end - start;
    m_strBody.Delete(start, removed);
    m_index.erase(m_index.begin() + item);
    for (size_t i = index; i < m_index.size(); ++i) {
        m_index[i].key -= removed;
        m_index[i].value -= removed;
    }
    return TRUE;
}

BOOL CNameValueList::Set(LPCWSTR name, LPCWSTR value, BOOL quote) {
    if (!name) return FALSE;
    CString text(value ? value : u"");
    Remove(name);
    bool hasQuote = false, hasSeparator = false;
    for (int i = 0; i < text.GetLength(); ++i) {
        hasQuote = hasQuote || IsQuote(text[i]);
        hasSeparator = hasSeparator || text[i] == u';';
    }
    if (hasQuote || hasSeparator) quote = TRUE;
    if (!m_strBody.IsEmpty() && m_strBody[m_strBody.GetLength() - 1] != u';') m_strBody += u';';
    m_strBody += name;
    m_strBody += u'=';
    if (quote) {
        m_strBody += m_chQuote;
        for (int i = 0; i < text.GetLength(); ++i) {
            m_strBody += text[i];
            if (IsQuote(text[i])) m_strBody += text[i];
        }
        m_strBody += m_chQuote;
    } else {
        m_strBody += text;
    }
    return IndexNextItem();
}

BOOL CNameValueList::SetFormat(LPCWSTR name, LPCWSTR format, ...) {
    va_list args;
    va_start(args, format);
    CString text;
    text.FormatV(format, args);
    va_end(args);
    return Set(name, text, FALSE);
}

BOOL CNameValueList::SetInt(LPCWSTR name, int number) {
    return SetFormat(name, u"%d", number);
}

BOOL CNameValueList::SetUInt(LPCWSTR name, UINT number) {
    return SetFormat(name, u"%u", number);
}

BOOL CNameValueList::Get(LPCWSTR name, CString& out) const {
    out.Empty();
    int item = FindKey(name);
    if (item < 0) return FALSE;
    const Entry& e = m_index[static_cast<size_t>(item)];
    out = Unquote(m_strBody.Mid(e.value, e.length));
    return TRUE;
}

BOOL CNameValueList::GetToBuffer(LPCWSTR name, WCHAR* buffer, DWORD* size) const {
    if (!size) return FALSE;
    if (buffer && *size) buffer[0] = 0;
    CString value;
    if (!Get(name, value)) {
        *size = 0;
        return FALSE;
    }
    DWORD length = static_cast<DWORD>(value.GetLength());
    BOOL copied = FALSE;
    if (buffer && length < *size) {
        for (DWORD i = 0; i <= length; ++i)
            buffer[i] = i < length ? value[static_cast<int>(i)] : 0;
        copied = TRUE;
    }
    *size = length;
    return copied;
}

BOOL CNameValueList::GetInt(LPCWSTR name, int* out) const {
    CString value;
    if (!Get(name, value)) return FALSE;
    *out = _wtoi(value);
    return TRUE;
}

BOOL CNameValueList::GetDWORD(LPCWSTR name, DWORD* out) const {
    CString value;
    if (!Get(name, value)) return FALSE;
    *out = static_cast<DWORD>(wcstoul(value, nullptr, 10));
    return TRUE;
}

BOOL CNameValueList::GetUInt64(LPCWSTR name, ULONGLONG* out) const {
    CString value;
    if (!Get(name, value)) return FALSE;
    ULONGLONG number = 0;
    if (swscanf(value, u"%I64u", &number) != 1) return FALSE;
    *out = number;
    return TRUE;
}

BOOL CNameValueList::GetInt64(LPCWSTR name, LONGLONG* out) const {
    CString value;
    if (!Get(name, value)) return FALSE;
    *out = _wtoi64(value);
    return TRUE;
}

BOOL CNameValueList::GetBool(LPCWSTR name, BYTE* out) const {
    int number = 0;
    if (!GetInt(name, &number)) return FALSE;
    *out = number != 0;
    return TRUE;
}
