// The lines of an INI file in memory: section headers owning their key lines.
#pragma once

#include "ce/ce.h"

#include <memory>
#include <vector>

class CIniItemArray;

enum IniItemType { kIniSection = 0, kIniKey = 1, kIniDeleted = 2 };

struct CIniItem {
    int type = kIniKey;
    // The whole line; a header keeps its brackets.
    CString text;
    // A section's lines; null for other items.
    std::unique_ptr<CIniItemArray> children;
};

// An owning array of items in file order.
class CIniItemArray {
  public:
    int GetCount() const { return static_cast<int>(m_items.size()); }
    CIniItem* GetAt(int index) const;
    CIniItem* Add(int type, CString text);
    void RemoveAt(int index);
    void RemoveAll() { m_items.clear(); }
    void Swap(CIniItemArray& other) { m_items.swap(other.m_items); }

  private:
    std::vector<std::unique_ptr<CIniItem>> m_items;
};

// Key and value of a key line: the text before the first "=" (trimmed at its
// end) and after it (trimmed at its start). False without "=".
bool SplitKeyLine(const CString& line, CString* key, CString* value);
