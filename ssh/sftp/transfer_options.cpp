#include "ssh/sftp/transfer_options.h"

#include "ssh/frontend/frontend.h"

bool parse_transfer_options(sftp_command* cmd, transfer_options* opts) {
    const auto& w = cmd->words;
    size_t i = 1;
    while (i < w.size() && w[i][0] == '-') {
        if (w[i] == "--") {
            ++i;
            break;
        }
        if (w[i] == "-r") {
            opts->recurse = 1;
        } else {
            sftpcli_print("%s: unrecognised option '%s'\n", w[0].c_str(), w[i].c_str());
            return false;
        }
        ++i;
    }
    if (i >= w.size()) {
        sftpcli_print("%s: expects a filename\n", w[0].c_str());
        return false;
    }
    opts->first = i;
    return true;
}
