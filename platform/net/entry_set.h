// A process-wide set of entry points of one optional library, loaded on first
// use and freed with its last user (counted loads).
#pragma once

#include "ce/ce.h"

#include <mutex>

struct EntryDef {
    LPCWSTR name;
    FARPROC* slot;
    bool required;
};

class EntrySet {
  public:
    EntrySet(LPCWSTR library, const EntryDef* defs, int count)
        : m_library(library), m_defs(defs), m_count(count) {}

    // Loads the library and its entries the first time; false (nothing held,
    // every slot null) when the library or a required entry is missing.
    bool Acquire();
    // Frees the library with the last reference; a release without a
    // reference does nothing.
    void Release();
    long References() const;

  private:
    void Clear();

    LPCWSTR m_library;
    const EntryDef* m_defs;
    int m_count;
    mutable std::mutex m_lock;
    HMODULE m_module = nullptr;
    long m_refs = 0;
};
