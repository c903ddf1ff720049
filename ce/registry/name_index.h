// Flat tables for what a batch knows of the rows it made: entries found by
// owner and folded name, and a set of key ids. Each lives in one or two
// blocks, so that neither an entry nor a look-up costs an allocation of its
// own and emptying frees nothing row by row.
#pragma once

#include "ce/registry/store.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace ce::reg {

class NameIndex {
  public:
    struct Entry {
        KeyId owner;
        // The name's text must stay where it is while the entry lives.
        std::u16string_view fold;
        std::int64_t a;
        std::uint64_t b;
    };
    // The entry, valid until the next Add; null when there is none.
    Entry* Find(KeyId owner, std::u16string_view fold) {
        size_t at = IndexOf(owner, fold);
        return at == kNone ? nullptr : &entries_[at];
    }
    const Entry* Find(KeyId owner, std::u16string_view fold) const {
        size_t at = IndexOf(owner, fold);
        return at == kNone ? nullptr : &entries_[at];
    }
    // Adds an entry for a name that has none.
    Entry& Add(KeyId owner, std::u16string_view fold, std::int64_t a, std::uint64_t b);
    bool Empty() const { return entries_.empty(); }
    void Clear();

  private:
    static constexpr size_t kNone = static_cast<size_t>(-1);
    static std::uint64_t Hash(KeyId owner, std::u16string_view fold);
    size_t IndexOf(KeyId owner, std::u16string_view fold) const;
    void Grow();

    std::vector<Entry> entries_;
    // By hash, linear probing: the hash's upper half, then the entry's
    // index + 1 (0 is an empty slot), so that a probe reads no entry whose
    // hash differs.
    std::vector<std::uint64_t> slots_;
};

// Key ids as runs of consecutive ids, in order: a batch takes its ids one
// after another, so the look-up of one just taken reads one run.
class IdSet {
  public:
    bool Has(KeyId id) const;
    void Add(KeyId id);
    void Clear();

  private:
    struct Run {
        KeyId first;
        KeyId last;
    };
    std::vector<Run> runs_;
};

} // namespace ce::reg
