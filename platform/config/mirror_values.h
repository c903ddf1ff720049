// The values the registry mirror holds below its ZDA key, read in one pass:
// an import compares a file's sections with them in memory, where asking the
// registry would cost an open and a query a section.
#pragma once

#include "ce/ce.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// Equal without case, as the registry compares names; most names come in
// the spelling the mirror holds, and are told equal four units at a time
// without a call.
inline bool MirrorSameName(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    const char16_t* p = a.data();
    const char16_t* q = b.data();
    size_t left = a.size();
    for (; left >= 4; left -= 4, p += 4, q += 4) {
        std::uint64_t x = 0, y = 0;
        std::memcpy(&x, p, sizeof(x));
        std::memcpy(&y, q, sizeof(y));
        if (x != y) return ce::SameNameNoCase(a, b);
    }
    for (; left > 0; --left, ++p, ++q)
        if (*p != *q) return ce::SameNameNoCase(a, b);
    return true;
}

// Is handed each value as the mirror is read, before it is held: a value it
// takes is known to be held as the file gives it, and is not kept.
class CMirrorTaker {
  public:
    virtual ~CMirrorTaker() = default;
    virtual bool Take(std::u16string_view section, std::u16string_view name, DWORD type,
                      const BYTE* data, size_t bytes) = 0;
};

class CMirrorValues {
  public:
    CMirrorValues() = default;
    CMirrorValues(const CMirrorValues&) = delete;
    CMirrorValues& operator=(const CMirrorValues&) = delete;

    // Reads every value of every section key below the open ZDA key. FALSE
    // when the read failed: nothing is then known to be held. About values
    // values of about chars characters of names are expected (a file's
    // sections): room made for them at once is not copied as it grows.
    // The values taker takes are not held (Holds does not find them).
    BOOL Read(HKEY zda, size_t values = 0, size_t chars = 0, CMirrorTaker* taker = nullptr);
    // TRUE when the mirror holds no value (a first import), taken or not.
    bool IsEmpty() const { return m_read == 0; }
    // TRUE when the section key named section holds a value of this name
    // (both without case, as the registry finds them) with this type and
    // data. FALSE for a section name of several key levels.
    bool Holds(std::u16string_view section, std::u16string_view name, DWORD type, const void* data,
               size_t bytes) const;

  private:
    static BOOL Visit(void* context, LPCWSTR subKey, DWORD subKeyChars, LPCWSTR valueName,
                      DWORD valueNameChars, DWORD type, const BYTE* data, DWORD dataBytes);
    // Appends the upper-case section name, a "\" (which no key's name
    // holds) and the upper-case value name to text: a value's key.
    static void AppendKey(std::u16string& text, std::u16string_view section,
                          std::u16string_view name);
    struct Held {
        // Where its section's and its own name sit in m_names (as the
        // registry spells them), and its data in m_data; 32 bits each, as
        // the registry's sizes are, so that a large mirror's list touches
        // half the memory.
        std::uint32_t section = 0, sectionChars = 0;
        std::uint32_t name = 0, nameChars = 0;
        DWORD type = 0;
        std::uint32_t data = 0, bytes = 0;
    };
    std::u16string_view Text(size_t at, size_t chars) const;
    // The value of this section and name, or null.
    const Held* Find(std::u16string_view section, std::u16string_view name) const;
    std::vector<Held> m_held;
    // The values read, taken or held, and the taker of the read.
    size_t m_read = 0;
    CMirrorTaker* m_taker = nullptr;
    std::u16string m_names;
    std::vector<BYTE> m_data;
    // The value after the last one found: a file read in the order the
    // mirror was written finds each value there, by a compare of its names
    // without a key or a hash.
    mutable size_t m_next = 0;
    // The values' keys, and views of them, made at the first look-up out of
    // that order.
    mutable std::u16string m_keys;
    mutable std::unordered_map<std::u16string_view, size_t> m_byKey;
    mutable bool m_indexed = false;
    // The key of a look-up, its room kept between them.
    mutable std::u16string m_lookUp;
};
