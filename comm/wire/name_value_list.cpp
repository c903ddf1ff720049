#include "comm/wire/name_value_list.h"

namespace {

bool IsSpace(WCHAR c) {
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n';
}
WCHAR Lower(WCHAR c) {
    return c >= u'A' && c <= u'Z' ? WCHAR(c + 32) : c;
}

// FNV-1a over the folded characters of a word.
std::uint32_t WordHash(const WCHAR* text, size_t n) {
    std::uint32_t h = 2166136261u;
    for (size_t i = 0; i < n; ++i)
        h = (h ^ Lower(text[i])) * 16777619u;
    return h;
}

// A name with "=" or a space may run past a key's first word.
bool IsPlainName(const std::u16string& name) {
    for (WCHAR c : name)
        if (c == u'=' || IsSpace(c)) return false;
    return true;
}

} // namespace

void CWireNameValueList::Slot(size_t item) {
    size_t mask = m_slots.size() - 1;
    size_t at = m_items[item].hash & mask;
    while (m_slots[at])
        at = (at + 1) & mask;
    m_slots[at] = std::uint32_t(item + 1);
}

void CWireNameValueList::Reindex() {
    size_t want = 16;
    while (want < 2 * m_items.size() + 2)
        want *= 2;
    m_slots.assign(want, 0);
    for (size_t i = 0; i < m_items.size(); ++i)
        Slot(i);
}

void CWireNameValueList::AddItem(size_t key, size_t value, size_t length) {
    size_t word = key;
    while (word < m_body.size() && m_body[word] != u'=' && !IsSpace(m_body[word]))
        ++word;
    m_items.push_back({key, value, length, WordHash(m_body.data() + key, word - key)});
    if (m_slots.size() < 2 * m_items.size() + 2)
        Reindex();
    else
        Slot(m_items.size() - 1);
}

// The last item was slotted after every other, so its slot ends its probe
// run: emptying it cuts no run short.
void CWireNameValueList::DropLastItem() {
    size_t mask = m_slots.size() - 1;
    std::uint32_t mark = std::uint32_t(m_items.size());
    for (size_t at = m_items.back().hash & mask; m_slots[at]; at = (at + 1) & mask) {
        if (m_slots[at] == mark) {
            m_slots[at] = 0;
            break;
        }
    }
    m_items.pop_back();
}

// Scans from pos, where an item's key or the separators before one begin,
// adding the items found to those already kept. An item's extent depends only
// on the text from its key to its value's end, so the items before pos stay
// as they are.
void CWireNameValueList::IndexFrom(size_t pos) {
    for (;;) {
        while (pos < m_body.size() && (m_body[pos] == u';' || IsSpace(m_body[pos])))
            ++pos;
        size_t eq = m_body.find(u'=', pos);
        if (pos >= m_body.size() || eq == std::u16string::npos) return;
        // A key ends at ";": a bare token does not swallow the next key.
        size_t semi = m_body.find(u';', pos);
        if (semi != std::u16string::npos && semi < eq) {
            pos = semi;
            continue;
        }
        size_t v = eq + 1, e = v;
        bool quoted = false;
        while (e < m_body.size() && (quoted || m_body[e] != u';')) {
            if (m_body[e] == u'"' || m_body[e] == m_quote) quoted = !quoted;
            ++e;
        }
        AddItem(pos, v, e - v);
        pos = e;
    }
}

namespace {

// The end of a text's first token: its first ";" outside quotes.
size_t FirstTokenEnd(const std::u16string& text) {
    size_t e = 0;
    bool quoted = false;
    while (e < text.size() && (quoted || text[e] != u';')) {
        if (text[e] == u'"') quoted = !quoted;
        ++e;
    }
    return e;
}

// A first token that names no value is the list's header.
bool IsHeader(const std::u16string& token) {
    size_t eq = token.find(u'=');
    return eq == std::u16string::npos || eq == 0;
}

} // namespace

void CWireNameValueList::Parse(const std::u16string& text) {
    Clear();
    size_t e = FirstTokenEnd(text);
    std::u16string token = text.substr(0, e);
    if (IsHeader(token)) {
        size_t b = 0, t = token.size();
        while (b < t && IsSpace(token[b]))
            ++b;
        while (t > b && IsSpace(token[t - 1]))
            --t;
        token = token.substr(b, t - b);
        if (token.size() >= 2 && token.front() == u'"' && token.back() == u'"') {
            while (!token.empty() && token.front() == u'"')
                token.erase(0, 1);
            while (!token.empty() && token.back() == u'"')
                token.pop_back();
        }
        m_header = token;
        m_body = e < text.size() ? text.substr(e + 1) : std::u16string();
    } else {
        m_body = text;
    }
    m_items.clear();
    m_slots.clear();
    IndexFrom(0);
}

std::u16string CWireNameValueList::ToString() const {
    if (!m_header.empty()) {
        // A header with an unclosed quote took the rest of its text, the
        // separator too: a separator written after it would read back as
        // part of it, and the header would grow on every pass.
        std::u16string text = m_header + u";";
        if (m_body.empty() && FirstTokenEnd(text) > m_header.size()) return m_header;
        return text + m_body;
    }
    // Without a header the body's first token must not read back as one.
    if (!m_body.empty() && IsHeader(m_body.substr(0, FirstTokenEnd(m_body)))) return u";" + m_body;
    return m_body;
}

bool CWireNameValueList::Names(const Item& it, const std::u16string& name) const {
    if (it.key + name.size() > m_body.size()) return false;
    for (size_t k = 0; k < name.size(); ++k)
        if (Lower(m_body[it.key + k]) != Lower(name[k])) return false;
    WCHAR next = it.key + name.size() < m_body.size() ? m_body[it.key + name.size()] : 0;
    return next == u'=' || IsSpace(next);
}

// The first item the name names.
int CWireNameValueList::Find(const std::u16string& name) const {
    if (!IsPlainName(name)) {
        for (size_t i = 0; i < m_items.size(); ++i)
            if (Names(m_items[i], name)) return int(i);
        return -1;
    }
    if (m_slots.empty()) return -1;
    std::uint32_t hash = WordHash(name.data(), name.size());
    size_t mask = m_slots.size() - 1;
    int first = -1;
    for (size_t at = hash & mask; m_slots[at]; at = (at + 1) & mask) {
        size_t i = m_slots[at] - 1;
        if (m_items[i].hash == hash && (first < 0 || int(i) < first) && Names(m_items[i], name))
            first = int(i);
    }
    return first;
}

bool CWireNameValueList::Remove(const std::u16string& name) {
    int i = Find(name);
    if (i < 0) return false;
    size_t from = m_items[size_t(i)].key;
    size_t to = size_t(i) + 1 < m_items.size() ? m_items[size_t(i) + 1].key : m_body.size();
    m_body.erase(from, to - from);
    // The text at from now begins where the next item's key began: the items
    // after it read as before, moved back by what was cut.
    m_items.erase(m_items.begin() + i);
    for (size_t k = size_t(i); k < m_items.size(); ++k) {
        m_items[k].key -= to - from;
        m_items[k].value -= to - from;
    }
    Reindex(); // the items after it have new numbers
    return true;
}

void CWireNameValueList::Set(const std::u16string& name, const std::u16string& value, bool quote) {
    Remove(name);
    // The last item's value may run to the end of the text (a quote left
    // open): it is read again with what is added after it.
    size_t from = 0;
    if (!m_items.empty()) {
        from = m_items.back().key;
        DropLastItem();
    }
    if (!m_body.empty() && m_body.back() != u';') m_body += u';';
    m_body += name + u"=";
    if (quote) m_body += m_quote;
    m_body += value;
    if (quote) m_body += m_quote;
    IndexFrom(from);
}

bool CWireNameValueList::Get(const std::u16string& name, std::u16string& out) const {
    out.clear();
    int i = Find(name);
    if (i < 0) return false;
    out = m_body.substr(m_items[size_t(i)].value, m_items[size_t(i)].length);
    if (out.size() >= 2 && ((out.front() == m_quote && out.back() == m_quote) ||
                            (out.front() == u'"' && out.back() == u'"')))
        out = out.substr(1, out.size() - 2);
    return true;
}

bool CWireNameValueList::GetInt64(const std::u16string& name, LONGLONG& out) const {
    std::u16string v;
    if (!Get(name, v)) return false;
    size_t i = 0;
    while (i < v.size() && IsSpace(v[i]))
        ++i;
    bool neg = i < v.size() && v[i] == u'-';
    if (i < v.size() && (v[i] == u'-' || v[i] == u'+')) ++i;
    unsigned long long n = 0;
    for (; i < v.size() && v[i] >= u'0' && v[i] <= u'9'; ++i)
        n = n * 10 + (v[i] - u'0');
    out = neg ? -LONGLONG(n) : LONGLONG(n);
    return true;
}

bool CWireNameValueList::GetInt(const std::u16string& name, LONG& out) const {
    LONGLONG v;
    if (!GetInt64(name, v)) return false;
    out = LONG(v);
    return true;
}

bool CWireNameValueList::GetDWORD(const std::u16string& name, DWORD& out) const {
    LONGLONG v;
    if (!GetInt64(name, v)) return false;
    out = DWORD(v);
    return true;
}

bool CWireNameValueList::GetUInt64(const std::u16string& name, ULONGLONG& out) const {
    std::u16string v;
    if (!Get(name, v)) return false;
    size_t i = 0;
    while (i < v.size() && IsSpace(v[i]))
        ++i;
    if (i >= v.size() || v[i] < u'0' || v[i] > u'9') return false;
    ULONGLONG n = 0;
    for (; i < v.size() && v[i] >= u'0' && v[i] <= u'9'; ++i)
        n = n * 10 + ULONGLONG(v[i] - u'0');
    out = n;
    return true;
}
