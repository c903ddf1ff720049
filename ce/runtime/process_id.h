// The calling process's id without a system call: the stand-in asks for it
// on every file and registry call, and a child made by fork learns its own
// in the fork itself.
#pragma once

#include <sys/types.h>

namespace ce {

pid_t ThisProcessId();

} // namespace ce
