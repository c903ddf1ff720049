#include "platform/config/ini_items.h"

#include <algorithm>
#include <limits>
#include <new>
#include <utility>

CIniText CIniText::Kept(std::u16string_view kept) {
    CIniText text;
    if (!kept.empty()) {
        text.p_ = kept.data();
        text.n_ = static_cast<std::uint32_t>(kept.size());
    }
    return text;
}

CIniText::CIniText(CString own) {
    *this = std::move(own);
}

CIniText::CIniText(CIniText&& other) noexcept
    : p_(other.p_), n_(other.n_), own_(std::move(other.own_)) {
    other.p_ = u"";
    other.n_ = 0;
}

CIniText& CIniText::operator=(CIniText&& other) noexcept {
    if (this == &other) return *this;
    p_ = other.p_;
    n_ = other.n_;
    own_ = std::move(other.own_);
    other.p_ = u"";
    other.n_ = 0;
    return *this;
}

CIniText& CIniText::operator=(CString own) {
    own_ = std::make_unique<CString>(std::move(own));
    p_ = own_->str().c_str();
    n_ = static_cast<std::uint32_t>(own_->str().size());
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

void CIniItemArray::Borrow(CIniItem* items, int count) {
    RemoveAll();
    if (count <= 0) return;
    m_items = items;
    m_count = static_cast<std::uint32_t>(count);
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

CIniItem* CIniItemArray::Add(int type, CIniText text) {
    // Borrowed items (no capacity) move to a block of the array's own.
    if (m_count >= m_capacity) {
        if (m_count == std::numeric_limits<std::uint32_t>::max() / 2) throw std::bad_alloc();
        MoveTo(m_count < 4 ? m_count + 1 : m_count * 2);
    }
    CIniItem* item = new (m_items + m_count) CIniItem(type, std::move(text));
    ++m_count;
    return item;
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
    size_t eq = text.find(u'=');
    if (eq == std::u16string_view::npos) return false;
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
