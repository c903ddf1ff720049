#include "ce/registry/keys.h"

#include <mutex>
#include <unordered_map>

namespace ce::reg {

namespace {

struct Table {
    std::mutex lock;
    std::unordered_map<uintptr_t, std::shared_ptr<const OpenKey>> keys;
    uintptr_t next = 0x7E000000;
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
        return std::make_shared<const OpenKey>(OpenKey{
            std::make_shared<const std::filesystem::path>(CurrentDatabase()), *id, nullptr});
    Table& t = TheTable();
    std::lock_guard<std::mutex> guard(t.lock);
    auto it = t.keys.find(reinterpret_cast<uintptr_t>(key));
    if (it == t.keys.end()) return nullptr;
    return it->second;
}

HKEY NewKeyHandle(OpenKey key) {
    Table& t = TheTable();
    std::lock_guard<std::mutex> guard(t.lock);
    uintptr_t value = t.next;
    t.next += 4;
    t.keys.emplace(value, std::make_shared<const OpenKey>(std::move(key)));
    return reinterpret_cast<HKEY>(value);
}

bool CloseKeyHandle(HKEY key) {
    Table& t = TheTable();
    std::lock_guard<std::mutex> guard(t.lock);
    return t.keys.erase(reinterpret_cast<uintptr_t>(key)) > 0;
}

size_t OpenKeyCount() {
    Table& t = TheTable();
    std::lock_guard<std::mutex> guard(t.lock);
    return t.keys.size();
}

} // namespace ce::reg
