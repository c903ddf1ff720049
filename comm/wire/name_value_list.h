// The name=value list of the message and snapshot texts, in the exact form
// the server reads: a value is written as given, so a nested list keeps its
// own quotes (Info="Site:"North"|..."). The platform's CNameValueList quotes
// and doubles such values for the program's own texts, which would change
// what the server receives.
#pragma once

#include "ce/ce.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class CWireNameValueList {
  public:
    explicit CWireNameValueList(WCHAR quote = u'"') : m_quote(quote) {}

    void Parse(const std::u16string& text);
    std::u16string ToString() const;
    void Clear() {
        m_body.clear();
        m_header.clear();
        m_items.clear();
        m_slots.clear();
    }
    void Set(const std::u16string& name, const std::u16string& value, bool quote);
    void SetInt(const std::u16string& name, LONG v) { Set(name, Num(std::to_string(v)), false); }
    void SetUInt(const std::u16string& name, DWORD v) { Set(name, Num(std::to_string(v)), false); }
    void SetUInt64(const std::u16string& name, ULONGLONG v) {
        Set(name, Num(std::to_string(v)), false);
    }
    void SetInt64(const std::u16string& name, LONGLONG v) {
        Set(name, Num(std::to_string(v)), false);
    }
    bool Get(const std::u16string& name, std::u16string& out) const;
    bool GetInt(const std::u16string& name, LONG& out) const;
    bool GetDWORD(const std::u16string& name, DWORD& out) const;
    bool GetUInt64(const std::u16string& name, ULONGLONG& out) const;
    bool GetInt64(const std::u16string& name, LONGLONG& out) const;
    bool Remove(const std::u16string& name);
    size_t Count() const { return m_items.size(); }

  private:
    struct Item {
        size_t key, value, length;
        std::uint32_t hash; // of the key's first word, as Find folds it
    };
    static std::u16string Num(const std::string& s) { return std::u16string(s.begin(), s.end()); }
    void IndexFrom(size_t pos);
    int Find(const std::u16string& name) const;
    bool Names(const Item& it, const std::u16string& name) const;
    // The items by the hash of their key's first word (up to "=" or a
    // space): a name without either names only items of its own hash, so a
    // look-up needs no scan of the list.
    void AddItem(size_t key, size_t value, size_t length);
    void DropLastItem();
    void Reindex();
    void Slot(size_t item);

    WCHAR m_quote;
    std::u16string m_body;
    std::u16string m_header;
    std::vector<Item> m_items;
    // Open addressing, a power of two of slots more than twice the items:
    // an item's number + 1, or 0 for none.
    std::vector<std::uint32_t> m_slots;
};
