// The one way the SSH client ends on an error it cannot recover from.
#pragma once

// Writes "Fatal: " and the message to the program log, closes every socket,
// saves the random seed and ends the process with exit code 1.
[[noreturn]] void fatal_exit(const char* format, ...) __attribute__((format(printf, 1, 2)));
