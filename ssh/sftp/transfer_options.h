// The options of the transfer commands ("-r", and "--" ending them), and
// the end that every file transfer shares.
#pragma once

#include "ssh/sftp/client.h"
#include "ssh/sftp/local_file.h"
#include "ssh/sftp/sftp.h"

struct transfer_options {
    int recurse = 0;
    size_t first = 1; // the first name
};

// False after printing the unrecognised-option or expects-a-filename text.
bool parse_transfer_options(sftp_command* cmd, transfer_options* opts);

// Frees the transfer, closes the remote file and then the local one; a
// close the server refuses prints its error and fails the transfer. Returns
// ret, or 0 after such a close.
int finish_transfer(sftp_xfer* xfer, sftp_handle* fh, local_file* file, int ret);
