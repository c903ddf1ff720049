#include "ce/registry/refuse.h"

#include "ce/device/root.h"
#include "ce/registry/registry.h"
#include "ce/registry/paths.h"
#include "ce/runtime/text.h"

namespace ce::reg {

namespace {

std::optional<KeyId> Find(Store& store, std::u16string_view path) {
    while (!path.empty() && (path.front() == u' ' || path.front() == u'\t'))
        path.remove_prefix(1);
    while (!path.empty() && (path.back() == u' ' || path.back() == u'\t'))
        path.remove_suffix(1);
    auto levels = SplitKeyPath(path);
    if (levels.empty()) return std::nullopt;
    HKEY root = PredefinedByName(levels[0]);
    if (!root) return std::nullopt;
    KeyId id = static_cast<KeyId>(reinterpret_cast<uintptr_t>(root) - 0x80000000u) + kClassesRoot;
    for (size_t i = 1; i < levels.size(); ++i) {
        auto child = store.Child(id, levels[i]);
        if (!child) return std::nullopt;
        id = *child;
    }
    return id;
}

bool Below(Store& store, KeyId key, KeyId top) {
    for (std::optional<KeyId> at = key; at && *at != 0; at = store.Parent(*at))
        if (*at == top) return true;
    return false;
}

} // namespace

bool DeletionRefused(Store& store, KeyId key) {
    std::u16string list = Utf8ToUtf16(ProfileGet("Registry", "RefuseDelete"));
    size_t at = 0;
    while (at < list.size()) {
        size_t end = list.find(u';', at);
        if (end == std::u16string::npos) end = list.size();
        auto refused = Find(store, std::u16string_view(list).substr(at, end - at));
        if (refused && Below(store, *refused, key)) return true;
        at = end + 1;
    }
    return false;
}

} // namespace ce::reg
