// The lines of an INI file in memory: section headers owning their key lines.
#pragma once

#include "ce/ce.h"

#include <string_view>
#include <vector>

struct CIniItem;

// An array of items in file order, held in one block: adding an item may
// move the items after the last one it gave out, so a pointer from GetAt
// or Add lasts until the next Add or RemoveAt on the same array.
class CIniItemArray {
  public:
    int GetCount() const;
    CIniItem* GetAt(int index) const;
    CIniItem* Add(int type, CString text);
    void RemoveAt(int index);
    void RemoveAll();
    void Swap(CIniItemArray& other);
    // Room for count items in all, so that adding up to them moves none.
    void Reserve(int count);

  private:
    // mutable: GetAt hands out items of a const array as the owning array
    // of pointers did.
    mutable std::vector<CIniItem> m_items;
};

enum IniItemType { kIniSection = 0, kIniKey = 1, kIniDeleted = 2 };

struct CIniItem {
    CIniItem(int itemType, CString line) : type(itemType), text(std::move(line)) {}
    CIniItem(CIniItem&&) noexcept = default;
    CIniItem& operator=(CIniItem&&) noexcept = default;
    CIniItem(const CIniItem&) = delete;
    CIniItem& operator=(const CIniItem&) = delete;

    int type = kIniKey;
    // The whole line; a header keeps its brackets.
    CString text;
    // A section's lines; empty for other items.
    CIniItemArray children;
};

inline int CIniItemArray::GetCount() const {
    return static_cast<int>(m_items.size());
}
inline void CIniItemArray::RemoveAll() {
    m_items.clear();
}
inline void CIniItemArray::Swap(CIniItemArray& other) {
    m_items.swap(other.m_items);
}
inline void CIniItemArray::Reserve(int count) {
    if (count > 0) m_items.reserve(static_cast<size_t>(count));
}

// Key and value of a key line: the text before the first "=" (trimmed at its
// end) and after it (trimmed at its start). False without "=".
bool SplitKeyLine(const CString& line, CString* key, CString* value);
// The same as views into line: the value is the line's end, so it ends
// where the line's text ends (with its terminator).
bool SplitKeyLineViews(const CString& line, std::u16string_view* key, std::u16string_view* value);
