// The commands of the session and the local side: open, close, bye, lcd,
// lpwd, and the ones the command reader serves itself.
#include "ssh/frontend/frontend.h"
#include "ssh/sftp/client.h"
#include "ssh/sftp/session.h"

#include <cstdlib>

int sftp_cmd_null(sftp_command*) {
    return 1;
}

int sftp_cmd_quit(sftp_command*) {
    return -1;
}

int sftp_cmd_close(sftp_command*) {
    if (!sftpcli_check_connected()) return 0;
    const backend_ops* back = sftpcli_backend();
    void* handle = sftpcli_backend_handle();
    if (back->sendok(handle)) {
        back->special(handle, 12);
        char ch;
        sftpcli_recv_exact(&ch, 1);
    }
    sftpcli_disconnect();
    return 1;
}

int sftp_cmd_open(sftp_command* cmd) {
    if (sftpcli_connected()) {
        sftpcli_print("vrsftp: already connected\n");
        return 0;
    }
    if (cmd->words.size() < 2) {
        sftpcli_print("open: expects a host name\n");
        return 0;
    }
    int port = 0;
    if (cmd->words.size() > 2) {
        port = std::atoi(cmd->words[2].c_str());
        if (port == 0) {
            sftpcli_print("open: invalid port number\n");
            return 0;
        }
    }
    if (sftpcli_connect(cmd->words[1].c_str(), port)) return -1;
    return sftpcli_init() == 0 ? 1 : 0;
}

int sftp_cmd_lcd(sftp_command* cmd) {
    if (cmd->words.size() < 2) {
        sftpcli_print("lcd: expects a local directory name\n");
        return 0;
    }
    if (char* err = change_local_directory(cmd->words[1].c_str())) {
        sftpcli_print("lcd: unable to change directory: %s\n", err);
        std::free(err);
        return 0;
    }
    sftpcli_print("New local directory is %s\n", local_directory()[0] ? local_directory() : "\\");
    return 1;
}

int sftp_cmd_lpwd(sftp_command*) {
    sftpcli_print("Current local directory is %s\n",
                  local_directory()[0] ? local_directory() : "\\");
    return 1;
}
