// DMAccessTable: the rights a remote-control session needs per DM code.
#pragma once

#include "ce/ce.h"

struct DMAccessRow {
    int first;
    int last;
    DWORD bits;
};

// Searched in order; the first row whose range holds the code decides.
extern const DMAccessRow DMAccessTable[];
extern const int kDMAccessRows;

// The bits code needs; 0 for a code in no row.
DWORD DMRequiredAccess(int code);
