// The lines of an INI file in memory: section headers owning their key lines.
#pragma once

#include "ce/ce.h"

#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <string_view>

struct CIniItem;

// An item's line: either a view of text that the item's file keeps (a line
// as it was read, a NUL after it in that text) or text of its own (a line
// set since). A parsed line so costs no allocation of its own. Its length
// and whether the text is its own share one 32-bit word, and the item's
// type takes the word after it: an item is its text and its lines.
class CIniText {
  public:
    CIniText() = default;
    // kept must stay where it is while this lives, with a NUL after it.
    static CIniText Kept(std::u16string_view kept);
    CIniText(CString own);
    CIniText(CIniText&& other) noexcept;
    CIniText& operator=(CIniText&& other) noexcept;
    CIniText& operator=(CString own);
    CIniText(const CIniText&) = delete;
    CIniText& operator=(const CIniText&) = delete;
    ~CIniText() { Free(); }

    // Ends where the text ends, with a NUL after it.
    std::u16string_view str() const { return {p_, n_ & kLength}; }
    int GetLength() const { return static_cast<int>(n_ & kLength); }
    bool IsEmpty() const { return (n_ & kLength) == 0; }
    bool operator==(const CIniText& other) const { return str() == other.str(); }
    bool operator!=(const CIniText& other) const { return !(*this == other); }

  private:
    // A length fits an int, as GetLength gives it; the bit above tells that
    // p_ is the text's own block.
    static constexpr std::uint32_t kLength = 0x7FFFFFFF;
    static constexpr std::uint32_t kOwn = 0x80000000;
    // The length of text of size chars, or an error when it does not fit.
    static std::uint32_t LengthOf(size_t chars);
    void Free();

    const char16_t* p_ = u"";
    std::uint32_t n_ = 0;
};

// An array of items in file order, held in one block: adding an item may
// move the items after the last one it gave out, so a pointer from GetAt
// or Add lasts until the next Add or RemoveAt on the same array. The block
// may be lent by the file that holds the array (a section's lines as they
// were read, one after another in one block of the file's): the array then
// frees nothing, and its first Add moves its items to a block of its own.
class CIniItemArray {
  public:
    CIniItemArray() = default;
    CIniItemArray(CIniItemArray&& other) noexcept;
    CIniItemArray& operator=(CIniItemArray&& other) noexcept;
    CIniItemArray(const CIniItemArray&) = delete;
    CIniItemArray& operator=(const CIniItemArray&) = delete;
    ~CIniItemArray();

    int GetCount() const { return static_cast<int>(m_count); }
    CIniItem* GetAt(int index) const;
    CIniItem* Add(int type, CIniText text);
    void RemoveAt(int index);
    void RemoveAll();
    void Swap(CIniItemArray& other);
    // Room for count items in all, so that adding up to them moves none.
    void Reserve(int count);
    // Holds the count items at items, which stay the lender's to keep and
    // destroy; the array must be empty.
    void Borrow(CIniItem* items, int count);

  private:
    // A block of the array's own with room for capacity items, the items
    // moved there.
    void MoveTo(std::uint32_t capacity);
    // Room for one item more.
    void Grow();

    CIniItem* m_items = nullptr;
    std::uint32_t m_count = 0;
    // 0 while the items are borrowed (or there are none).
    std::uint32_t m_capacity = 0;
};

enum IniItemType { kIniSection = 0, kIniKey = 1, kIniDeleted = 2 };

struct CIniItem {
    CIniItem(int itemType, CIniText line) : text(std::move(line)), type(itemType) {}
    CIniItem(CIniItem&&) noexcept = default;
    CIniItem& operator=(CIniItem&&) noexcept = default;
    CIniItem(const CIniItem&) = delete;
    CIniItem& operator=(const CIniItem&) = delete;

    // The whole line; a header keeps its brackets. The type takes the room
    // after the text's length.
    [[no_unique_address]] CIniText text;
    int type = kIniKey;
    // A section's lines; empty for other items.
    CIniItemArray children;
};

// A parse makes a few of these for each line: they cost no call.
inline void CIniText::Free() {
    if (n_ & kOwn) delete[] p_;
    p_ = u"";
    n_ = 0;
}

inline CIniText CIniText::Kept(std::u16string_view kept) {
    CIniText text;
    if (!kept.empty()) {
        text.n_ = kept.size() <= kLength ? static_cast<std::uint32_t>(kept.size())
                                         : LengthOf(kept.size());
        text.p_ = kept.data();
    }
    return text;
}

inline CIniText::CIniText(CIniText&& other) noexcept : p_(other.p_), n_(other.n_) {
    other.p_ = u"";
    other.n_ = 0;
}

inline CIniItem* CIniItemArray::Add(int type, CIniText text) {
    if (m_count >= m_capacity) Grow();
    CIniItem* item = new (m_items + m_count) CIniItem(type, std::move(text));
    ++m_count;
    return item;
}

inline void CIniItemArray::Borrow(CIniItem* items, int count) {
    if (m_items) RemoveAll();
    if (count <= 0) return;
    m_items = items;
    m_count = static_cast<std::uint32_t>(count);
}

inline CIniItem* CIniItemArray::GetAt(int index) const {
    if (index < 0 || static_cast<std::uint32_t>(index) >= m_count) return nullptr;
    return m_items + index;
}

// iswspace without a call for the printable ASCII characters, which most
// lines, keys and values begin and end with.
inline bool IniIsBlank(char16_t c) {
    return (c > u' ' && c < 0x7F) ? false : iswspace(c) != 0;
}

// Key and value of a key line: the text before the first "=" (trimmed at its
// end) and after it (trimmed at its start). False without "=".
bool SplitKeyLine(std::u16string_view line, CString* key, CString* value);
// The same as views into line: the value is the line's end, so it ends
// where the line's text ends (with its terminator).
bool SplitKeyLineViews(std::u16string_view line, std::u16string_view* key,
                       std::u16string_view* value);
