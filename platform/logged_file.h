// A stdio file with logged errors that can put back a file's attributes and
// write time when it is closed.
#pragma once

#include "ce/ce.h"

#include <cstdio>

class SF {
  public:
    SF() = default;
    SF(const SF&) = delete;
    SF& operator=(const SF&) = delete;
    ~SF() { Close(); }

    BOOL Open(LPCWSTR path, LPCWSTR mode);
    BOOL Write(const void* data, DWORD length);
    // The count read, -1 on error or when closed.
    int Read(void* data, DWORD length);
    void Close();

    FILE* m_pFile = nullptr;
    WCHAR m_szPath[MAX_PATH] = {};
    // Set by callers that want them restored on close; 0 = none.
    DWORD m_dwSavedAttributes = 0;
    ULONGLONG m_ullSavedWriteTime = 0;
};
