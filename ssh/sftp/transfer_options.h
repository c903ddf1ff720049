// The options of the transfer commands: "-r", and "--" ending them.
#pragma once

#include "ssh/sftp/client.h"

struct transfer_options {
    int recurse = 0;
    size_t first = 1; // the first name
};

// False after printing the unrecognised-option or expects-a-filename text.
bool parse_transfer_options(sftp_command* cmd, transfer_options* opts);
