#include "ce/registry/paths.h"

#include "ce/registry/registry.h"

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

char16_t FoldChar(char16_t c) {
    if (c < 0x80) return c >= 'A' && c <= 'Z' ? static_cast<char16_t>(c + 32) : c;
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<char16_t>(c + 32);
    if (c == 0x178) return 0xFF;
    if (c == 0x17F) return u's';
    // Latin Extended-A: capital and small letters alternate, in two phases.
    if ((c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177))
        return (c & 1) == 0 ? static_cast<char16_t>(c + 1) : c;
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E))
        return (c & 1) == 1 ? static_cast<char16_t>(c + 1) : c;
    if (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) return static_cast<char16_t>(c + 32);
    if (c == 0x3C2) return 0x3C3;
    if (c >= 0x410 && c <= 0x42F) return static_cast<char16_t>(c + 32);
    if (c >= 0x400 && c <= 0x40F) return static_cast<char16_t>(c + 80);
    return c;
}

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
    std::u16string out(name);
    for (char16_t& c : out)
        c = FoldChar(c);
    return out;
}

} // namespace ce::reg
