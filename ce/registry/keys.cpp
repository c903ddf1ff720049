#include "ce/registry/keys.h"

#include <deque>
#include <mutex>
#include <unordered_map>

namespace ce::reg {

namespace {

// Handle values are given out one after another and never again, and most
// keys close soon: the table is a run of slots, one a value, from the oldest
// handle still open in it (a closed slot at its front is dropped). When few
// of a long run are still open (one key held while many others come and
// go), those few move to a map and the run starts afresh, so the table
// stays the size of what is open.
struct Table {
    static constexpr uintptr_t kStep = 4;
    static constexpr size_t kLongRun = 4096;

    std::mutex lock;
    std::deque<std::shared_ptr<const OpenKey>> slots;
    uintptr_t first = 0x7E000000;
    uintptr_t next = 0x7E000000;
    std::unordered_map<uintptr_t, std::shared_ptr<const OpenKey>> older;
    size_t open = 0;

    std::shared_ptr<const OpenKey>* Slot(uintptr_t value) {
        if (value >= first && value < next) {
            if ((value - first) % kStep != 0) return nullptr;
            return &slots[(value - first) / kStep];
        }
        auto it = older.find(value);
        return it == older.end() ? nullptr : &it->second;
    }
    void Close(uintptr_t value) {
        if (value < first || value >= next) {
            older.erase(value);
        } else {
            slots[(value - first) / kStep].reset();
            while (!slots.empty() && !slots.front()) {
                slots.pop_front();
                first += kStep;
            }
        }
        --open;
        if (slots.size() < kLongRun || (open - older.size()) * 4 > slots.size()) return;
        for (size_t i = 0; i < slots.size(); ++i)
            if (slots[i]) older.emplace(first + i * kStep, std::move(slots[i]));
        slots.clear();
        first = next;
    }
};

Table& TheTable() {
    static Table* table = new Table; // keys may close during static teardown
    return *table;
}

// The roots' values, also in the sign-extended form a 64-bit caller may hold.
std::optional<KeyId> PredefinedId(HKEY key) {
    auto v = reinterpret_cast<uintptr_t>(key);
    std::uint64_t high = static_cast<std::uint64_t>(v) >> 32;
    if (high != 0 && high != 0xFFFFFFFFu) return std::nullopt;
    std::uint32_t low = static_cast<std::uint32_t>(v);
    if (low < 0x80000000u || low > 0x80000003u) return std::nullopt;
    return static_cast<KeyId>(low - 0x80000000u) + kClassesRoot;
}

} // namespace

bool IsPredefined(HKEY key) {
    return PredefinedId(key).has_value();
}

std::shared_ptr<const OpenKey> ResolveKey(HKEY key) {
    if (auto id = PredefinedId(key))
        return std::make_shared<const OpenKey>(OpenKey{CurrentDatabaseShared(), *id, nullptr});
    Table& t = TheTable();
    std::lock_guard<std::mutex> guard(t.lock);
    auto* slot = t.Slot(reinterpret_cast<uintptr_t>(key));
    return slot ? *slot : nullptr;
}

HKEY NewKeyHandle(OpenKey key) {
    Table& t = TheTable();
    std::lock_guard<std::mutex> guard(t.lock);
    uintptr_t value = t.next;
    t.next += Table::kStep;
    t.slots.push_back(std::make_shared<const OpenKey>(std::move(key)));
    ++t.open;
    return reinterpret_cast<HKEY>(value);
}

bool CloseKeyHandle(HKEY key) {
    Table& t = TheTable();
    // Freed after the lock is left.
    std::shared_ptr<const OpenKey> closed;
    std::lock_guard<std::mutex> guard(t.lock);
    auto value = reinterpret_cast<uintptr_t>(key);
    auto* slot = t.Slot(value);
    if (!slot || !*slot) return false;
    closed.swap(*slot);
    t.Close(value);
    return true;
}

size_t OpenKeyCount() {
    Table& t = TheTable();
    std::lock_guard<std::mutex> guard(t.lock);
    return t.open;
}

} // namespace ce::reg
