// Registry key wrapper with a dirty flag; unexpected errors are logged in one
// wording ("Reg: ..."). Results are Win32 error codes.
#pragma once

#include "ce/ce.h"

// Read and write access, as the application's keys are opened.
constexpr REGSAM kKeyReadWrite = KEY_READ | KEY_WRITE;

class CReg {
  public:
    CReg() = default;
    CReg(const CReg&) = delete;
    CReg& operator=(const CReg&) = delete;
    virtual ~CReg();

    // Creates the key when the access holds every KEY_WRITE bit, else only
    // opens it.
    LONG Open(LPCWSTR keyPath, REGSAM access, HKEY root = HKEY_LOCAL_MACHINE);
    void Close();

    LONG SetDWORDValue(LPCWSTR name, DWORD value);
    // A null text deletes the value.
    LONG SetStringValue(LPCWSTR name, LPCWSTR text);
    // size: in characters, in and out. A null buffer asks for the size.
    LONG QueryString(LPCWSTR name, WCHAR* buffer, DWORD* size);
    LONG QueryStringValue(LPCWSTR name, CString& out);
    LONG GetDWORD(LPCWSTR name, DWORD* out, DWORD fallback);

    HKEY Handle() const { return m_hKey; }
    BOOL IsDirty() const { return m_bDirty; }

  protected:
    HKEY m_hKey = nullptr;
    BOOL m_bDirty = FALSE;
};

// The script and install state below the application key's "Script" subkey;
// flushed when it goes if anything changed.
class CScriptStateKey : public CReg {
  public:
    ~CScriptStateKey() override;
    // name: null for "Script" itself; else one subkey of it, named by the
    // name without leading backslashes and with "-" for the others.
    LONG Open(LPCWSTR name);
};
