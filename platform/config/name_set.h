// A set of names held as views (their text must stay where it is while the
// set holds them) in one block of slots: adding a name costs no allocation
// of its own, and emptying frees nothing name by name. Names compare without
// case, as the registry and the INI reader compare them (a unit's upper
// case), so the views are of the names as they are spelt.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

class CNameSet {
  public:
    // Room for count names without growing.
    void Reserve(size_t count);
    // False when the set already holds name (letter case aside).
    bool Insert(std::u16string_view name) { return Insert(name, Hash(name)); }
    // The same with name's Hash given: a caller that knows the names to
    // come hashes them at once and asks for their slots ahead with
    // Prefetch, so that the slots of a large set are not waited for one by
    // one.
    bool Insert(std::u16string_view name, size_t hash);
    // The same for names that differ only in letter case.
    static size_t Hash(std::u16string_view name);
    // Starts loading the first slot of hash; nothing else changes.
    void Prefetch(size_t hash) const;
    void Clear();

  private:
    void Grow(size_t slots);

    // Linear probing by hash: a name's text and length and part of its hash
    // in one slot, so that a probe reads one place; a slot with no text is
    // empty.
    struct Slot {
        const char16_t* text;
        std::uint32_t chars;
        std::uint32_t tag;
    };
    std::vector<Slot> m_slots;
    size_t m_count = 0;
};
