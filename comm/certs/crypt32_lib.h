// CCrypt32Lib: "crypt32.dll" loaded while any certificate object lives; each
// function is looked up by name when it is called.
#pragma once

#include "ce/ce.h"

// 0 gives E_FAIL, a positive error e 0x80070000 | (e & 0xFFFF), a negative one
// is already an HRESULT.
HRESULT HResultFromLastError();

class CCrypt32Lib {
  public:
    CCrypt32Lib();
    virtual ~CCrypt32Lib();
    CCrypt32Lib(const CCrypt32Lib&) = delete;
    CCrypt32Lib& operator=(const CCrypt32Lib&) = delete;

    // Null when the library or the function is missing.
    static FARPROC Proc(LPCWSTR name);
    template <class F> static F Fn(LPCWSTR name) { return reinterpret_cast<F>(Proc(name)); }

  private:
    bool m_bCounted = false; // this object holds one reference
};
