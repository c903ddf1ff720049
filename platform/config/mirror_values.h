// The values the registry mirror holds below its ZDA key, read in one pass:
// an import compares a file's sections with them in memory, where asking the
// registry would cost an open and a query a section.
#pragma once

#include "ce/ce.h"

#include <string>
#include <unordered_map>
#include <vector>

class CMirrorValues {
  public:
    // Reads every value of every section key below the open ZDA key. FALSE
    // when the read failed: nothing is then known to be held.
    BOOL Read(HKEY zda);
    // TRUE when the section key named section holds a value of this name
    // (both without case, as the registry finds them) with this type and
    // data. FALSE for a section name of several key levels.
    bool Holds(const CString& section, const CString& name, DWORD type, const void* data,
               size_t bytes) const;

  private:
    static BOOL Visit(void* context, LPCWSTR subKey, DWORD subKeyChars, LPCWSTR valueName,
                      DWORD valueNameChars, DWORD type, const BYTE* data, DWORD dataBytes);
    // Where a value's data sits in m_data.
    struct Held {
        DWORD type = 0;
        size_t offset = 0;
        size_t bytes = 0;
    };
    // By the upper-case section name, a "\" (which no key's name holds) and
    // the upper-case value name.
    std::unordered_map<std::u16string, Held> m_values;
    std::vector<BYTE> m_data;
    // The name of the last subkey read, with its key text.
    std::u16string m_subKey;
    std::u16string m_prefix;
};
