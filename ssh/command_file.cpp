#include "ssh/command_file.h"

#include <cstdio>

char* read_command_file(const char*) {
    return nullptr;
}
