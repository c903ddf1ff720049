// The whole text of a command file (option -m), NUL-terminated, or none when
// it cannot be opened. The caller frees it.
#pragma once

char* read_command_file(const char* path);
