#include "ce/runtime/case_fold.h"

#include "ce/runtime/case_table.h"

#include <algorithm>

namespace ce {

namespace {

char16_t Map(const text::CaseRange* table, std::size_t count, char16_t c) {
    // The first range that ends at or after c; the ranges do not overlap.
    const text::CaseRange* end = table + count;
    const text::CaseRange* r =
        std::lower_bound(table, end, c, [](const text::CaseRange& range, char16_t unit) {
            return range.last < unit;
        });
    if (r == end || c < r->first || (c - r->first) % r->stride != 0) return c;
    return static_cast<char16_t>(c + r->delta);
}

} // namespace

char16_t UpperUnit(char16_t c) {
    if (c < 0x80) return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 0x20) : c;
    return Map(text::kUpperRanges, text::kUpperRangeCount, c);
}

char16_t LowerUnit(char16_t c) {
    if (c < 0x80) return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 0x20) : c;
    return Map(text::kLowerRanges, text::kLowerRangeCount, c);
}

char16_t SmallKeyUnit(char16_t c) {
    char16_t upper = UpperUnit(c);
    char16_t small = LowerUnit(upper);
    return UpperUnit(small) == upper ? small : upper;
}

std::u16string UpperName(std::u16string_view s) {
    std::u16string out(s);
    for (char16_t& c : out)
        c = UpperUnit(c);
    return out;
}

std::u16string SmallKeyName(std::u16string_view s) {
    std::u16string out(s);
    for (char16_t& c : out)
        c = SmallKeyUnit(c);
    return out;
}

bool SameNameNoCase(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (UpperUnit(a[i]) != UpperUnit(b[i])) return false;
    return true;
}

} // namespace ce
