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
    // Places entry (of hash) in the first free slot of its probe.
    void Place(std::uint64_t hash, size_t entry);

    std::vector<Entry> entries_;
    // Each entry's hash, so that growing reads no name again.
    std::vector<std::uint64_t> hashes_;
    // By hash, linear probing: a byte a slot, 0 when it is empty, else the
    // top bit and 7 bits of its entry's hash; and the entry's index beside
    // it. A look-up for a name the table lacks (most are, while a batch
    // makes rows) reads only the bytes, which stay in the cache where
    // slots of 8 bytes would not.
    std::vector<std::uint8_t> tags_;
    std::vector<std::uint32_t> slots_;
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
