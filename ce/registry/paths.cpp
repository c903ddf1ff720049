#include "ce/registry/paths.h"

#include "ce/registry/registry.h"
#include "ce/runtime/case_fold.h"

namespace ce::reg {

namespace {

struct Root {
    HKEY key;
    std::u16string_view name;
    std::u16string_view shortName;
};

const Root kRoots[] = {
    {HKEY_CLASSES_ROOT, u"HKEY_CLASSES_ROOT", u"HKCR"},
    {HKEY_CURRENT_USER, u"HKEY_CURRENT_USER", u"HKCU"},
    {HKEY_LOCAL_MACHINE, u"HKEY_LOCAL_MACHINE", u"HKLM"},
    {HKEY_USERS, u"HKEY_USERS", u"HKU"},
};

} // namespace

std::vector<std::u16string_view> SplitKeyPath(std::u16string_view path) {
    std::vector<std::u16string_view> levels;
    size_t at = 0;
    while (at <= path.size()) {
        size_t end = path.find(u'\\', at);
        if (end == std::u16string_view::npos) end = path.size();
        if (end > at) levels.push_back(path.substr(at, end - at));
        at = end + 1;
    }
    return levels;
}

HKEY PredefinedByName(std::u16string_view name) {
    std::u16string folded = FoldName(name);
    for (const Root& r : kRoots)
        if (folded == FoldName(r.name) || folded == FoldName(r.shortName)) return r.key;
    return nullptr;
}

std::u16string_view PredefinedName(HKEY key) {
    for (const Root& r : kRoots)
        if (r.key == key) return r.name;
    return {};
}

std::u16string FoldName(std::u16string_view name) {
    return SmallKeyName(name);
}

} // namespace ce::reg
