// The EVENT lines "ENTER [%s][%d]" and "LEAVE [%s][%d]" that the reset code
// writes around its constructors and operations. The scope number is the
// reset type an operation serves (0 soft, 1 hard, 2 wipe); constructors and
// other scopes use 0. The LEAVE line is written on every way out of the scope.
#pragma once

#include "ce/ce.h"

class ResetTrace {
  public:
    ResetTrace(LPCWSTR scope, int number);
    ~ResetTrace();
    ResetTrace(const ResetTrace&) = delete;
    ResetTrace& operator=(const ResetTrace&) = delete;

  private:
    LPCWSTR m_scope;
    int m_number;
};

// A scope that ends where it begins: the pair written at once.
void ResetTracePair(LPCWSTR scope, int number);
