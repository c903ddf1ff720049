// The one-unit case mappings as ranges, written by case_table.py.
#pragma once

#include <cstddef>

namespace ce::text {

// first, first + stride, ... up to last each map to themselves plus delta.
struct CaseRange {
    char16_t first;
    char16_t last;
    int delta;
    int stride;
};

extern const CaseRange kUpperRanges[];
extern const CaseRange kLowerRanges[];
extern const std::size_t kUpperRangeCount;
extern const std::size_t kLowerRangeCount;

} // namespace ce::text
