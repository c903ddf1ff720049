// The commands that change remote names: mkdir, rmdir, rm and mv.
#include "ssh/base/text.h"
#include "ssh/base/wild_match.h"
#include "ssh/frontend/frontend.h"
#include "ssh/sftp/client.h"

#include <cstdlib>
#include <string>

namespace {

int do_rmdir(void*, char* dir) {
    sftp_req* req = sftp_rmdir_send(dir);
    if (sftp_status_recv(sftp_wait_for_reply(req), req) != 1) {
        sftpcli_print("rmdir %s: %s\n", dir, fxp_error());
        return 0;
    }
    sftpcli_print("rmdir %s: OK\n", dir);
    return 1;
}

int do_rm(void*, char* fname) {
    sftp_req* req = sftp_remove_send(fname);
    if (sftp_status_recv(sftp_wait_for_reply(req), req) != 1) {
        sftpcli_print("rm %s: %s\n", fname, fxp_error());
        return 0;
    }
    sftpcli_print("rm %s: OK\n", fname);
    return 1;
}

struct mv_ctx {
    const char* dstfname;
    bool dest_is_dir;
};

int do_mv(void* vctx, char* source) {
    auto* ctx = static_cast<mv_ctx*>(vctx);
    char* newname;
    if (ctx->dest_is_dir) {
        char* joined = text_concat(ctx->dstfname, "/", sftpcli_basename(source, 0), nullptr);
        newname = sftpcli_canonify(joined);
        std::free(joined);
    } else {
        newname = text_dup(ctx->dstfname);
    }
    sftp_req* req = sftp_rename_send(source, newname);
    int ret = sftp_status_recv(sftp_wait_for_reply(req), req) == 1;
    if (ret)
        sftpcli_print("%s -> %s\n", source, newname);
    else
        sftpcli_print("mv %s %s: %s\n", source, newname, fxp_error());
    std::free(newname);
    return ret;
}

} // namespace

int sftp_cmd_mkdir(sftp_command* cmd) {
    if (!sftpcli_check_connected()) return 0;
    if (cmd->words.size() < 2) {
        sftpcli_print("mkdir: expects a directory\n");
        return 0;
    }
    int ret = 1;
    for (size_t i = 1; i < cmd->words.size(); ++i) {
        char* dir = sftpcli_canonify(cmd->words[i].c_str());
        if (!dir) {
            sftpcli_print("%s: canonify: %s\n", cmd->words[i].c_str(), fxp_error());
            return 0;
        }
        sftp_req* req = sftp_mkdir_send(dir);
        if (sftp_status_recv(sftp_wait_for_reply(req), req) != 1) {
            sftpcli_print("mkdir %s: %s\n", dir, fxp_error());
            ret = 0;
        } else {
            sftpcli_print("mkdir %s: OK\n", dir);
        }
        std::free(dir);
    }
    return ret;
}

int sftp_cmd_rmdir(sftp_command* cmd) {
    if (!sftpcli_check_connected()) return 0;
    if (cmd->words.size() < 2) {
        sftpcli_print("rmdir: expects a directory\n");
        return 0;
    }
    int ret = 1;
    for (size_t i = 1; i < cmd->words.size(); ++i)
        ret &= sftpcli_for_each_match(cmd->words[i].c_str(), do_rmdir, nullptr);
    return ret;
}

int sftp_cmd_rm(sftp_command* cmd) {
    if (!sftpcli_check_connected()) return 0;
    if (cmd->words.size() < 2) {
        sftpcli_print("rm: expects a filename\n");
        return 0;
    }
    int ret = 1;
    for (size_t i = 1; i < cmd->words.size(); ++i)
        ret &= sftpcli_for_each_match(cmd->words[i].c_str(), do_rm, nullptr);
    return ret;
}

int sftp_cmd_mv(sftp_command* cmd) {
    if (!sftpcli_check_connected()) return 0;
    size_t n = cmd->words.size();
    if (n < 3) {
        sftpcli_print("mv: expects two filenames\n");
        return 0;
    }
    char* dst = sftpcli_canonify(cmd->words[n - 1].c_str());
    if (!dst) {
        sftpcli_print("%s: canonify: %s\n", cmd->words[n - 1].c_str(), fxp_error());
        return 0;
    }
    sftp_attrs attrs{};
    sftp_req* req = sftp_stat_send(dst);
    bool is_dir =
        sftp_attrs_recv(sftp_wait_for_reply(req), req, &attrs) && sftpcli_attrs_is_dir(attrs);
    if ((n > 3 || !wild_unescape(nullptr, cmd->words[1].c_str())) && !is_dir) {
        sftpcli_print(
            "mv: multiple or wildcard arguments require the destination to be a directory\n");
        std::free(dst);
        return 0;
    }
    mv_ctx ctx{dst, is_dir};
    int ret = 1;
    for (size_t i = 1; i + 1 < n; ++i)
        ret &= sftpcli_for_each_match(cmd->words[i].c_str(), do_mv, &ctx);
    std::free(dst);
    return ret;
}
