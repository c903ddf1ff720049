#include "platform/config/name_set.h"

#include "ce/ce.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr size_t kFirstSlots = 16;
// A set grown larger than this is let go when emptied: emptying walks every
// slot.
constexpr size_t kKeptSlots = 256;

// At most three slots of four are taken: a large set's table touches half
// the pages it would at one of two, for a few more slots a probe reads, one
// after another.
bool Full(size_t count, size_t slots) {
    return count * 4 > slots * 3;
}

// ce::UpperUnit without a call for the units below 0x80, which most names
// are made of.
inline char16_t Upper(char16_t c) {
    if (c >= 0x80) return ce::UpperUnit(c);
    return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 0x20) : c;
}

bool SameUpper(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i] && Upper(a[i]) != Upper(b[i])) return false;
    return true;
}

} // namespace

void CNameSet::Reserve(size_t count) {
    size_t slots = kFirstSlots;
    while (Full(count, slots))
        slots *= 2;
    if (slots > m_slots.size()) Grow(slots);
}

void CNameSet::Grow(size_t slots) {
    std::vector<Slot> old = std::move(m_slots);
    m_slots.assign(slots, Slot{nullptr, 0, 0});
    m_count = 0;
    for (const Slot& slot : old)
        if (slot.text) Insert(std::u16string_view(slot.text, slot.chars));
}

size_t CNameSet::Hash(std::u16string_view name) {
    // FNV-1a over the upper-case units four at a time (a word of 16-bit
    // lanes, the last one filled with zero lanes, then the length), its
    // bits then mixed, so that the low ones (the slot) and the high ones
    // (the tag) both depend on every unit. A word of units below 0x80 is
    // made upper case in its lanes at once; another one unit by unit, to the
    // same lanes.
    constexpr std::uint64_t kLanes = 0x0001000100010001ULL;
    constexpr std::uint64_t kHighs = 0x8000800080008000ULL;
    constexpr std::uint64_t kPrime = 0x100000001B3ULL;
    const char16_t* p = name.data();
    size_t left = name.size();
    std::uint64_t h = 0xCBF29CE484222325ULL;
    while (left > 0) {
        const size_t n = left < 4 ? left : 4;
        std::uint64_t word = 0;
        std::memcpy(&word, p, n * sizeof(char16_t));
        // Lanes below 0x80 have none of their bits 7 to 15 set; among them,
        // those of "a" to "z" are told by their bit 15 after the adds below
        // (no carry leaves a lane), and lose the 0x20 that bit shifts to.
        if ((word & (0xFF80 * kLanes)) == 0) {
            std::uint64_t lower = ((word + (0x8000 - u'a') * kLanes) &
                                   ~(word + (0x8000 - (u'z' + 1)) * kLanes) & kHighs);
            word -= lower >> 10;
        } else {
            word = 0;
            for (size_t i = 0; i < n; ++i)
                word |= static_cast<std::uint64_t>(Upper(p[i])) << (16 * i);
        }
        h = (h ^ word) * kPrime;
        p += n;
        left -= n;
    }
    h = (h ^ name.size()) * kPrime;
    h ^= h >> 32;
    h *= 0x9E3779B97F4A7C15ULL;
    h ^= h >> 29;
    return static_cast<size_t>(h);
}

void CNameSet::Prefetch(size_t hash) const {
    if (!m_slots.empty()) __builtin_prefetch(&m_slots[hash & (m_slots.size() - 1)]);
}

bool CNameSet::Insert(std::u16string_view name, size_t hash) {
    // The empty name is text too.
    if (Full(m_count + 1, m_slots.size())) Grow(m_slots.empty() ? kFirstSlots : m_slots.size() * 2);
    if (!name.data()) name = u"";
    auto tag = static_cast<std::uint32_t>(hash >> 32);
    size_t mask = m_slots.size() - 1;
    for (size_t at = hash & mask;; at = (at + 1) & mask) {
        Slot& slot = m_slots[at];
        if (!slot.text) {
            slot = Slot{name.data(), static_cast<std::uint32_t>(name.size()), tag};
            ++m_count;
            return true;
        }
        if (slot.tag == tag && SameUpper(std::u16string_view(slot.text, slot.chars), name))
            return false;
    }
}

void CNameSet::Clear() {
    if (m_slots.size() > kKeptSlots)
        std::vector<Slot>().swap(m_slots);
    else if (m_count != 0)
        std::fill(m_slots.begin(), m_slots.end(), Slot{nullptr, 0, 0});
    m_count = 0;
}
