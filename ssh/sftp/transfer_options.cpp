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

int finish_transfer(sftp_xfer* xfer, sftp_handle* fh, local_file* file, int ret) {
    sftp_xfer_cleanup(xfer);
    sftp_req* req = sftp_close_send(fh);
    if (sftp_status_recv(sftp_wait_for_reply(req), req) != 1) {
        sftpcli_print("error while closing: %s\n", fxp_error());
        ret = 0;
    }
    local_close(file);
    return ret;
}
