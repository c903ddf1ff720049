#include "platform/config/ini_items.h"
#include "platform/config/unit_search.h"

#include <algorithm>
#include <limits>
#include <new>
#include <stdexcept>
#include <utility>

std::uint32_t CIniText::LengthOf(size_t chars) {
    if (chars > kLength) throw std::length_error("INI line too long");
    return static_cast<std::uint32_t>(chars);
}

CIniText::CIniText(CString own) {
    *this = std::move(own);
}

CIniText& CIniText::operator=(CIniText&& other) noexcept {
    if (this == &other) return *this;
    Free();
    p_ = other.p_;
    n_ = other.n_;
    other.p_ = u"";
    other.n_ = 0;
    return *this;
}

CIniText& CIniText::operator=(CString own) {
    const std::u16string& text = own.str();
    std::uint32_t chars = LengthOf(text.size());
    Free();
    if (chars == 0) return *this;
    auto* block = new char16_t[chars + 1];
    std::copy(text.begin(), text.end(), block);
    block[chars] = u'\0';
    p_ = block;
    n_ = chars | kOwn;
    return *this;
}

CIniItemArray::CIniItemArray(CIniItemArray&& other) noexcept
    : m_items(other.m_items), m_count(other.m_count), m_capacity(other.m_capacity) {
    other.m_items = nullptr;
    other.m_count = 0;
    other.m_capacity = 0;
}

CIniItemArray& CIniItemArray::operator=(CIniItemArray&& other) noexcept {
    if (this == &other) return *this;
    RemoveAll();
    Swap(other);
    return *this;
}

CIniItemArray::~CIniItemArray() {
    RemoveAll();
}

void CIniItemArray::RemoveAll() {
    if (m_capacity) {
        for (std::uint32_t i = 0; i < m_count; ++i)
            m_items[i].~CIniItem();
        ::operator delete(m_items);
    }
    m_items = nullptr;
    m_count = 0;
    m_capacity = 0;
}

void CIniItemArray::Swap(CIniItemArray& other) {
    std::swap(m_items, other.m_items);
    std::swap(m_count, other.m_count);
    std::swap(m_capacity, other.m_capacity);
}

void CIniItemArray::MoveTo(std::uint32_t capacity) {
    auto* block = static_cast<CIniItem*>(::operator new(capacity * sizeof(CIniItem)));
    for (std::uint32_t i = 0; i < m_count; ++i) {
        new (block + i) CIniItem(std::move(m_items[i]));
        // Borrowed items stay for their lender to destroy.
        if (m_capacity) m_items[i].~CIniItem();
    }
    if (m_capacity) ::operator delete(m_items);
    m_items = block;
    m_capacity = capacity;
}

void CIniItemArray::Reserve(int count) {
    if (count <= 0) return;
    std::uint32_t room = std::max(static_cast<std::uint32_t>(count), m_count);
    if (room > m_capacity) MoveTo(room);
}

void CIniItemArray::Grow() {
    // Borrowed items (no capacity) move to a block of the array's own.
    if (m_count == std::numeric_limits<std::uint32_t>::max() / 2) throw std::bad_alloc();
    MoveTo(m_count < 4 ? m_count + 1 : m_count * 2);
}

void CIniItemArray::RemoveAt(int index) {
    if (index < 0 || static_cast<std::uint32_t>(index) >= m_count) return;
    for (std::uint32_t i = static_cast<std::uint32_t>(index); i + 1 < m_count; ++i)
        m_items[i] = std::move(m_items[i + 1]);
    --m_count;
    // A borrowed last item, moved from, stays for its lender to destroy.
    if (m_capacity) m_items[m_count].~CIniItem();
}

bool SplitKeyLine(std::u16string_view line, CString* key, CString* value) {
    std::u16string_view k, v;
    if (!SplitKeyLineViews(line, &k, &v)) return false;
    if (key) *key = CString(k);
    if (value) *value = CString(v);
    return true;
}

bool SplitKeyLineViews(std::u16string_view text, std::u16string_view* key,
                       std::u16string_view* value) {
    const auto eq = static_cast<size_t>(IniFindUnit(text.data(), text.data() + text.size(), u'=') -
                                        text.data());
    if (eq == text.size()) return false;
    size_t end = eq;
    while (end && IniIsBlank(text[end - 1]))
        --end;
    size_t start = eq + 1;
    while (start < text.size() && IniIsBlank(text[start]))
        ++start;
    *key = text.substr(0, end);
    *value = text.substr(start);
    return true;
}

// The type shares the text's last word: an item is its text, a word, and
// the array of its lines.
static_assert(sizeof(CIniItem) == sizeof(CIniText) + sizeof(CIniItemArray),
              "an item's type takes the room after its text's length");
