// Fetching variable-size TAPI records and reading their texts.
#pragma once

#include "ce/ce.h"

#include <memory>
#include <new>

// Calls fetch(record) with a record of `initial` bytes; when the answer is
// too small (needed size above the total, or LINEERR_STRUCTURETOOSMALL) it is
// fetched once more at the size asked for. Null with *result set on failure.
template <class Record, class Fetch>
std::unique_ptr<BYTE[]> FetchTapiRecord(DWORD initial, Fetch fetch, LONG* result) {
    constexpr DWORD kLargest = 1u << 20;
    DWORD size = initial < sizeof(Record) ? DWORD(sizeof(Record)) : initial;
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::unique_ptr<BYTE[]> buffer(new (std::nothrow) BYTE[size]());
        if (!buffer) {
            *result = -1;
            return nullptr;
        }
        auto* record = reinterpret_cast<Record*>(buffer.get());
        record->dwTotalSize = size;
        LONG r = fetch(record);
        *result = r;
        bool tooSmall = (r == 0 || r == LINEERR_STRUCTURETOOSMALL) && record->dwNeededSize > size;
        if (!tooSmall) return r == 0 ? std::move(buffer) : nullptr;
        if (attempt == 1 || record->dwNeededSize > kLargest) break;
        size = record->dwNeededSize;
    }
    if (*result == 0) *result = LINEERR_STRUCTURETOOSMALL;
    return nullptr;
}

// The UTF-16 text of (size, offset) inside a record of total bytes, cut at
// its first NUL; at most `chars` characters. Empty when out of bounds.
std::u16string TapiRecordText(const BYTE* record, DWORD total, DWORD size, DWORD offset,
                              size_t chars = MAX_PATH - 1);
