// A set of names held as views (their text must stay where it is while the
// set holds them) in one block of slots: adding a name costs no allocation
// of its own, and emptying frees nothing name by name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

class CNameSet {
  public:
    // Room for count names without growing.
    void Reserve(size_t count);
    // False when the set already holds name.
    bool Insert(std::u16string_view name);
    void Clear();

  private:
    void Grow(size_t slots);

    // Linear probing by hash; a slot with no text is empty.
    std::vector<std::u16string_view> m_slots;
    std::vector<std::uint32_t> m_tags;
    size_t m_count = 0;
};
