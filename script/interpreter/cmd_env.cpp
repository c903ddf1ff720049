#include "script/interpreter/cmd_env.h"

#include "platform/log.h"

#include <algorithm>
#include <cstring>

CCmdEnv g_CmdEnv;

namespace {

bool IsReference(std::u16string_view text) {
    return text.size() > 2 && text.front() == u'%' && text.back() == u'%';
}

size_t CountPercent(const std::u16string& text) {
    return size_t(std::count(text.begin(), text.end(), u'%'));
}

// The first occurrence of token in text at or after from, as find gives it.
// The bytes are searched by the C library: a pass of a growing expansion
// reads up to kExpandMaxChars characters, a thousand passes in a row. A
// match of the bytes at an odd offset is no match of the characters.
size_t FindToken(const std::u16string& text, const std::u16string& token, size_t from) {
    if (token.empty() || from > text.size()) return text.find(token, from);
    const char* base = reinterpret_cast<const char*>(text.data());
    const size_t bytes = text.size() * sizeof(char16_t);
    const size_t tokenBytes = token.size() * sizeof(char16_t);
    for (size_t at = from * sizeof(char16_t); at + tokenBytes <= bytes;) {
        const void* hit = ::memmem(base + at, bytes - at, token.data(), tokenBytes);
        if (!hit) break;
        size_t offset = size_t(static_cast<const char*>(hit) - base);
        if (offset % sizeof(char16_t) == 0) return offset / sizeof(char16_t);
        at = offset + 1;
    }
    return std::u16string::npos;
}

// Every occurrence of token, left to right; an inserted value is not searched
// again. Built in one pass: replacing in place moves the rest of the text for
// each occurrence. Returns the count replaced.
size_t ReplaceAll(std::u16string& text, const std::u16string& token, const std::u16string& value) {
    size_t at = FindToken(text, token, 0);
    if (at == std::u16string::npos) return 0;
    std::u16string out;
    size_t from = 0, replaced = 0;
    for (; at != std::u16string::npos; at = FindToken(text, token, from)) {
        out.append(text, from, at - from);
        out += value;
        from = at + token.size();
        ++replaced;
    }
    out.append(text, from, std::u16string::npos);
    text.swap(out);
    return replaced;
}

} // namespace

int CompareEnvVarNames(const StringPair* a, const StringPair* b) {
    int c = a->name.compare(b->name);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

StringPair* CCmdEnv::FindVar(std::u16string_view name) {
    for (StringPair& p : m_pairs)
        if (p.name == name) return &p;
    return nullptr;
}

bool CCmdEnv::GetVar(std::u16string& name, std::u16string& value) {
    if (IsReference(name)) {
        std::u16string inner = name.substr(1, name.size() - 2);
        if (FindVar(inner)) name = inner;
    }
    StringPair* p = FindVar(name);
    if (!p) return false;
    value = p->value;
    return true;
}

void CCmdEnv::SetVar(std::u16string_view nameIn, std::u16string_view valueIn) {
    std::u16string name(nameIn), value(valueIn);
    if (IsReference(name)) {
        if (StringPair* x = FindVar(std::u16string_view(name).substr(1, name.size() - 2)))
            name = x->value;
    }
    if (IsReference(value)) {
        if (StringPair* y = FindVar(std::u16string_view(value).substr(1, value.size() - 2)))
            value = y->value;
    }
    if (StringPair* p = FindVar(name)) {
        p->name = name;
        p->value = value;
    } else {
        m_pairs.push_back({name, value});
    }
    m_index.clear();
}

bool CCmdEnv::Remove(std::u16string_view name) {
    for (auto it = m_pairs.begin(); it != m_pairs.end(); ++it) {
        if (it->name == name) {
            m_pairs.erase(it);
            m_index.clear();
            return true;
        }
    }
    return false;
}

void CCmdEnv::Clear() {
    m_pairs.clear();
    m_index.clear();
}

const std::vector<StringPair*>& CCmdEnv::Sorted() {
    if (m_index.empty()) {
        for (StringPair& p : m_pairs)
            m_index.push_back(&p);
        std::sort(m_index.begin(), m_index.end(), [](const StringPair* a, const StringPair* b) {
            return CompareEnvVarNames(a, b) < 0;
        });
    }
    return m_index;
}

void ExpandVars(std::u16string& text, CCmdEnv& env) {
    size_t count = CountPercent(text);
    if (count < 2) return;
    // A pass changes nothing before its first '%': the next looks from there.
    size_t start = 0;
    for (int pass = 0;; pass++) {
        if (pass >= kExpandMaxPasses || text.size() > kExpandMaxChars) {
            LogWarning(u"CCmd::ExpandVars: expansion stopped after %d passes at %d characters",
                       pass, int(text.size()));
            return;
        }
        size_t a = text.find(u'%', start);
        size_t b = text.find(u'%', a + 1);
        if (b == std::u16string::npos || b == a + 1) return;
        std::u16string token = text.substr(a, b - a + 1);
        std::u16string lookup = token, value;
        size_t replaced = env.GetVar(lookup, value) ? ReplaceAll(text, token, value) : 0;
        // The token holds two '%' and each copy of the value its own: the
        // count follows without reading the text again.
        size_t now = count - 2 * replaced + replaced * CountPercent(value);
        if (now <= 1 || now == count) return;
        count = now;
        start = a;
    }
}
