// The one way the SSH client ends on an error it cannot recover from.
#pragma once

// Writes "Fatal: " and the message to the program log, runs the clean-ups
// (the network closes every socket, the random pool saves its seed) and ends
// the process with exit code 1.
[[noreturn]] void fatal_exit(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The floors above add their clean-ups once they hold something to clean;
// they run in the order added, each once however often it was added.
using fatal_cleanup_fn = void (*)();
void fatal_add_cleanup(fatal_cleanup_fn fn);
