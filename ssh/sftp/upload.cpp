// Uploads: put, mput and reput, one file or a whole tree, with restart.
#include "ssh/base/text.h"
#include "ssh/frontend/frontend.h"
#include "ssh/sftp/client.h"
#include "ssh/sftp/local_file.h"
#include "ssh/sftp/transfer_options.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

bool remote_stat(const char* name, sftp_attrs* attrs) {
    sftp_req* req = sftp_stat_send(name);
    return sftp_attrs_recv(sftp_wait_for_reply(req), req, attrs) != 0;
}

int put_tree(const char* fname, const char* outfname, int restart) {
    sftp_attrs attrs{};
    if (!remote_stat(outfname, &attrs) || !sftpcli_attrs_is_dir(attrs)) {
        sftp_req* req = sftp_mkdir_send(outfname);
        if (sftp_status_recv(sftp_wait_for_reply(req), req) != 1) {
            sftpcli_print("%s: create directory: %s\n", outfname, fxp_error());
            return 0;
        }
    }
    std::vector<std::string> names;
    if (!local_list(fname, &names)) {
        sftpcli_print("%s: unable to open directory\n", fname);
        return 0;
    }
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return std::strcmp(a.c_str(), b.c_str()) < 0;
    });
    size_t start = 0;
    if (restart) {
        while (start < names.size()) {
            std::string remote = std::string(outfname) + "/" + names[start];
            sftp_attrs a{};
            if (!remote_stat(remote.c_str(), &a)) break;
            ++start;
        }
        if (start > 0) --start; // the last one present may be incomplete
    }
    for (size_t i = start; i < names.size(); ++i) {
        std::string local = std::string(fname) + "\\" + names[i];
        std::string remote = std::string(outfname) + "/" + names[i];
        if (!sftpcli_put_file(local.c_str(), remote.c_str(), 1, restart && i == start)) return 0;
    }
    return 1;
}

} // namespace

int sftpcli_put_file(const char* fname, const char* outfname, int recurse, int restart) {
    if (recurse && local_is_dir(fname)) return put_tree(fname, outfname, restart);
    local_file* file = local_open_read(fname);
    if (!file) {
        sftpcli_print("local: unable to open %s\n", fname);
        return 0;
    }
    sftp_req* req = sftp_open_send(
        outfname, restart ? SSH_FXF_WRITE : SSH_FXF_WRITE | SSH_FXF_CREAT | SSH_FXF_TRUNC);
    sftp_handle* fh = sftp_open_recv(sftp_wait_for_reply(req), req);
    if (!fh) {
        sftpcli_print("%s: open for write: %s\n", outfname, fxp_error());
        local_close(file);
        return 0;
    }
    uint64_t offset = 0;
    if (restart) {
        sftp_attrs attrs{};
        req = sftp_fstat_send(fh);
        bool got = sftp_attrs_recv(sftp_wait_for_reply(req), req, &attrs) != 0;
        if (!got || !(attrs.flags & SSH_FILEXFER_ATTR_SIZE)) {
            if (got)
                sftpcli_print("read size of %s: size was not given\n", outfname);
            else
                sftpcli_print("read size of %s: %s\n", outfname, fxp_error());
            req = sftp_close_send(fh);
            sftp_status_recv(sftp_wait_for_reply(req), req);
            local_close(file);
            return 0;
        }
        offset = attrs.size;
        char decbuf[30];
        u64_to_decimal(static_cast<uint32_t>(offset >> 32), static_cast<uint32_t>(offset), decbuf);
        sftpcli_print("reput: restarting at file position %s\n", decbuf);
        if (!local_seek(file, offset)) local_seek_end(file);
    }
    sftpcli_print("local:%s => remote:%s\n", fname, outfname);

    int ret = 1;
    bool err = false, eof = false;
    sftp_xfer* xfer = sftp_xfer_upload_init(fh, offset);
    for (;;) {
        while (sftp_xfer_upload_ready(xfer) && !err && !eof) {
            char buffer[4096];
            int len = local_read(file, buffer, sizeof buffer);
            if (len < 0) {
                sftpcli_print("error while reading local file\n");
                err = true;
                ret = 0;
            } else if (len == 0) {
                eof = true;
            } else {
                sftp_xfer_upload_data(xfer, buffer, len);
            }
        }
        if (!sftp_xfer_outstanding(xfer)) break;
        if (sftp_xfer_upload_gotpkt(xfer, sftp_recv()) != 1 && !err) {
            sftpcli_print("error while writing: %s\n", fxp_error());
            err = true;
            ret = 0;
        }
    }
    return finish_transfer(xfer, fh, file, ret);
}

int sftpcli_put_common(sftp_command* cmd, int restart, int multiple) {
    if (!sftpcli_check_connected()) return 0;
    transfer_options opts;
    if (!parse_transfer_options(cmd, &opts)) return 0;
    const auto& w = cmd->words;
    size_t i = opts.first;
    auto put_one = [&](const std::string& local, const char* remote_arg) {
        char* outfname = sftpcli_canonify(remote_arg);
        if (!outfname) {
            sftpcli_print("%s: canonify: %s\n", remote_arg, fxp_error());
            return 0;
        }
        int ret = sftpcli_put_file(local.c_str(), outfname, opts.recurse, restart);
        std::free(outfname);
        return ret;
    };
    if (!multiple) {
        std::string local = sftpcli_local_name(w[i].c_str());
        return put_one(local,
                       i + 1 < w.size() ? w[i + 1].c_str() : sftpcli_basename(w[i].c_str(), 1));
    }
    for (; i < w.size(); ++i) {
        std::string local = sftpcli_local_name(w[i].c_str());
        if (local_exists(local)) {
            if (!put_one(local, sftpcli_basename(local.c_str(), 1))) return 0;
            continue;
        }
        local_wildcard* lw = local_wildcard_begin(local.c_str());
        if (!lw) {
            sftpcli_print("%s: nothing matched\n", w[i].c_str());
            return 0;
        }
        bool matched = false;
        int ret = 1;
        while (char* name = local_wildcard_next(lw)) {
            matched = true;
            std::string match = name;
            std::free(name);
            if (!put_one(match, sftpcli_basename(match.c_str(), 1))) {
                ret = 0;
                break;
            }
        }
        local_wildcard_close(lw);
        if (!matched) sftpcli_print("%s: nothing matched\n", w[i].c_str());
        if (!matched || !ret) return 0;
    }
    return 1;
}

int sftp_cmd_put(sftp_command* cmd) {
    return sftpcli_put_common(cmd, 0, 0);
}

int sftp_cmd_mput(sftp_command* cmd) {
    return sftpcli_put_common(cmd, 0, 1);
}

int sftp_cmd_reput(sftp_command* cmd) {
    return sftpcli_put_common(cmd, 1, 0);
}
