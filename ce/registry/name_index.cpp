#include "ce/registry/name_index.h"

#include <algorithm>
#include <cstring>

namespace ce::reg {

namespace {

constexpr size_t kFirstSlots = 64;
// Tables larger than this are let go when emptied.
constexpr size_t kKeptSlots = 4096;

std::uint64_t Mix(std::uint64_t h) {
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    return h;
}

} // namespace

std::uint64_t NameIndex::Hash(KeyId owner, std::u16string_view fold) {
    // Four units at a time, each word multiplied in: a name of a dozen
    // units costs a few multiplications, not one a unit. The length goes
    // into the last, partial word.
    constexpr std::uint64_t kOdd = 0x9E3779B97F4A7C15ull;
    std::uint64_t h = 0xCBF29CE484222325ull ^ Mix(static_cast<std::uint64_t>(owner));
    const char16_t* at = fold.data();
    size_t left = fold.size();
    for (; left >= 4; at += 4, left -= 4) {
        std::uint64_t word = 0;
        std::memcpy(&word, at, sizeof(word));
        h = (h ^ word) * kOdd;
        h ^= h >> 29;
    }
    std::uint64_t last = static_cast<std::uint64_t>(fold.size()) << 48;
    if (left) {
        std::uint64_t word = 0;
        std::memcpy(&word, at, left * sizeof(char16_t));
        last ^= word;
    }
    return Mix((h ^ last) * kOdd);
}

namespace {

// The lower half picks the place, the top 7 bits are the tag.
std::uint8_t TagOf(std::uint64_t hash) {
    return static_cast<std::uint8_t>(0x80u | (hash >> 57));
}

} // namespace

size_t NameIndex::IndexOf(KeyId owner, std::u16string_view fold) const {
    if (entries_.empty()) return kNone;
    std::uint64_t hash = Hash(owner, fold);
    std::uint8_t tag = TagOf(hash);
    size_t mask = tags_.size() - 1;
    for (size_t at = static_cast<size_t>(hash) & mask;; at = (at + 1) & mask) {
        std::uint8_t found = tags_[at];
        if (found == 0) return kNone;
        if (found != tag) continue;
        size_t index = slots_[at];
        const Entry& e = entries_[index];
        if (e.owner == owner && e.fold == fold) return index;
    }
}

void NameIndex::Place(std::uint64_t hash, size_t entry) {
    size_t mask = tags_.size() - 1;
    size_t at = static_cast<size_t>(hash) & mask;
    while (tags_[at] != 0)
        at = (at + 1) & mask;
    tags_[at] = TagOf(hash);
    slots_[at] = static_cast<std::uint32_t>(entry);
}

void NameIndex::Grow() {
    size_t size = std::max(kFirstSlots, tags_.size() * 2);
    tags_.assign(size, 0);
    slots_.resize(size);
    for (size_t i = 0; i < entries_.size(); ++i)
        Place(hashes_[i], i);
}

NameIndex::Entry& NameIndex::Add(KeyId owner, std::u16string_view fold, std::int64_t a,
                                 std::uint64_t b) {
    // At most half the slots are taken.
    if ((entries_.size() + 1) * 2 > tags_.size()) Grow();
    std::uint64_t hash = Hash(owner, fold);
    entries_.push_back(Entry{owner, fold, a, b});
    hashes_.push_back(hash);
    Place(hash, entries_.size() - 1);
    return entries_.back();
}

void NameIndex::Clear() {
    if (tags_.size() > kKeptSlots) {
        std::vector<Entry>().swap(entries_);
        std::vector<std::uint64_t>().swap(hashes_);
        std::vector<std::uint8_t>().swap(tags_);
        std::vector<std::uint32_t>().swap(slots_);
        return;
    }
    entries_.clear();
    hashes_.clear();
    std::fill(tags_.begin(), tags_.end(), 0);
}

bool IdSet::Has(KeyId id) const {
    if (runs_.empty()) return false;
    if (id >= runs_.back().first) return id <= runs_.back().last;
    // The first run that ends at or after id.
    auto at = std::lower_bound(runs_.begin(), runs_.end(), id,
                               [](const Run& run, KeyId key) { return run.last < key; });
    return at != runs_.end() && at->first <= id;
}

void IdSet::Add(KeyId id) {
    if (runs_.empty() || id > runs_.back().last + 1) {
        runs_.push_back(Run{id, id});
        return;
    }
    if (id == runs_.back().last + 1) {
        runs_.back().last = id;
        return;
    }
    if (Has(id)) return;
    // Out of order: a run of its own in its place, joined with its
    // neighbours where they touch.
    auto at = std::lower_bound(runs_.begin(), runs_.end(), id,
                               [](const Run& run, KeyId key) { return run.last < key; });
    at = runs_.insert(at, Run{id, id});
    if (at + 1 != runs_.end() && (at + 1)->first == id + 1) {
        at->last = (at + 1)->last;
        runs_.erase(at + 1);
    }
    if (at != runs_.begin() && (at - 1)->last + 1 == id) {
        (at - 1)->last = at->last;
        runs_.erase(at);
    }
}

void IdSet::Clear() {
    runs_.clear();
}

} // namespace ce::reg
