// The remote directory commands: ls, cd and pwd.
#include "ssh/base/text.h"
#include "ssh/base/wild_match.h"
#include "ssh/frontend/frontend.h"
#include "ssh/sftp/client.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct entry {
    std::string filename, longname;
};

} // namespace

int sftp_cmd_ls(sftp_command* cmd) {
    if (!sftpcli_check_connected()) return 0;
    const char* arg = cmd->words.size() < 2 ? "." : cmd->words[1].c_str();
    std::string dir, wildcard;
    bool is_wildcard;
    if (!sftpcli_split_wildcard(arg, &dir, &wildcard, &is_wildcard)) return 0;
    if (dir.empty()) dir.push_back('.');
    char* cdir = sftpcli_canonify(dir.c_str());
    if (!cdir) {
        sftpcli_print("%s: canonify: %s\n", dir.c_str(), fxp_error());
        return 0;
    }
    sftpcli_print("Listing directory %s\n", cdir);
    sftp_req* req = sftp_opendir_send(cdir);
    sftp_handle* dirh = sftp_opendir_recv(sftp_wait_for_reply(req), req);
    if (!dirh) {
        sftpcli_print("Unable to open %s: %s\n", dir.c_str(), fxp_error());
        std::free(cdir);
        return 0;
    }
    std::vector<entry> entries;
    int ret = 1;
    for (;;) {
        req = sftp_readdir_send(dirh);
        sftp_names* names = sftp_names_recv(sftp_wait_for_reply(req), req);
        if (!names) {
            if (fxp_error_type() != SSH_FX_EOF) {
                sftpcli_print("Reading directory %s: %s\n", dir.c_str(), fxp_error());
                ret = 0;
            }
            break;
        }
        for (int i = 0; i < names->nnames; ++i)
            if (!is_wildcard || wild_match(wildcard.c_str(), names->names[i].filename) == 1)
                entries.push_back({names->names[i].filename, names->names[i].longname});
        sftp_names_free(names);
    }
    req = sftp_close_send(dirh);
    sftp_status_recv(sftp_wait_for_reply(req), req);
    std::free(cdir);
    if (!ret) return 0;
    std::sort(entries.begin(), entries.end(), [](const entry& a, const entry& b) {
        return std::strcmp(a.filename.c_str(), b.filename.c_str()) < 0;
    });
    for (const entry& e : entries)
        sftpcli_print("%s\n", e.longname.c_str());
    return 1;
}

int sftp_cmd_cd(sftp_command* cmd) {
    if (!sftpcli_check_connected()) return 0;
    char* dir = cmd->words.size() < 2 ? text_dup(sftpcli_homedir())
                                      : sftpcli_canonify(cmd->words[1].c_str());
    if (!dir) {
        sftpcli_print("%s: canonify: %s\n", cmd->words[1].c_str(), fxp_error());
        return 0;
    }
    sftp_req* req = sftp_opendir_send(dir);
    sftp_handle* dirh = sftp_opendir_recv(sftp_wait_for_reply(req), req);
    if (!dirh) {
        sftpcli_print("Directory %s: %s\n", dir, fxp_error());
        std::free(dir);
        return 0;
    }
    req = sftp_close_send(dirh);
    sftp_status_recv(sftp_wait_for_reply(req), req);
    sftpcli_set_pwd(dir);
    sftpcli_print("Remote directory is now %s\n", sftpcli_pwd());
    std::free(dir);
    return 1;
}

int sftp_cmd_pwd(sftp_command*) {
    if (!sftpcli_check_connected()) return 0;
    sftpcli_print("Remote directory is %s\n", sftpcli_pwd());
    return 1;
}
