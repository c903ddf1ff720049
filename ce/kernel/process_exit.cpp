#include "ce/kernel/process_exit.h"

#include <cstdio>
#include <cstdlib>

void ExitProcess(UINT exitCode) {
    std::fflush(nullptr);
    std::_Exit(static_cast<int>(exitCode));
}
