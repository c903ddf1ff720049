// Downloads: get, mget and reget, one file or a whole tree, with restart.
#include "ssh/base/text.h"
#include "ssh/base/wild_match.h"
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

// The names of a remote directory, sorted; false after printing why not.
bool read_remote_dir(const char* fname, std::vector<std::string>* names) {
    sftp_req* req = sftp_opendir_send(fname);
    sftp_handle* dirh = sftp_opendir_recv(sftp_wait_for_reply(req), req);
    if (!dirh) {
        sftpcli_print("%s: unable to open directory: %s\n", fname, fxp_error());
        return false;
    }
    bool ok = true;
    for (;;) {
        req = sftp_readdir_send(dirh);
        sftp_names* batch = sftp_names_recv(sftp_wait_for_reply(req), req);
        if (!batch) {
            if (fxp_error_type() != SSH_FX_EOF) {
                sftpcli_print("%s: reading directory: %s\n", fname, fxp_error());
                ok = false;
            }
            break;
        }
        for (int i = 0; i < batch->nnames; ++i)
            if (!sftpcli_skip_entry(batch->names[i].filename))
                names->push_back(batch->names[i].filename);
        sftp_names_free(batch);
    }
    req = sftp_close_send(dirh);
    sftp_status_recv(sftp_wait_for_reply(req), req);
    std::sort(names->begin(), names->end(), [](const std::string& a, const std::string& b) {
        return std::strcmp(a.c_str(), b.c_str()) < 0;
    });
    return ok;
}

int get_tree(const char* fname, const char* outfname, int restart) {
    if (!local_is_dir(outfname) && !local_make_dir(outfname)) {
        sftpcli_print("%s: Cannot create directory\n", outfname);
        return 0;
    }
    std::vector<std::string> names;
    if (!read_remote_dir(fname, &names)) return 0;
    size_t start = 0;
    if (restart) {
        while (start < names.size() && local_exists(std::string(outfname) + "\\" + names[start]))
            ++start;
        if (start > 0) --start; // the last one present may be incomplete
    }
    for (size_t i = start; i < names.size(); ++i) {
        std::string remote = std::string(fname) + "/" + names[i];
        std::string local = std::string(outfname) + "\\" + names[i];
        if (!sftpcli_get_file(remote.c_str(), local.c_str(), 1, restart && i == start)) return 0;
    }
    return 1;
}

} // namespace

int sftpcli_get_file(const char* fname, const char* outfname, int recurse, int restart) {
    if (recurse) {
        sftp_attrs attrs{};
        sftp_req* req = sftp_stat_send(fname);
        if (sftp_attrs_recv(sftp_wait_for_reply(req), req, &attrs) && sftpcli_attrs_is_dir(attrs))
            return get_tree(fname, outfname, restart);
    }
    sftp_req* req = sftp_open_send(fname, SSH_FXF_READ);
    sftp_handle* fh = sftp_open_recv(sftp_wait_for_reply(req), req);
    if (!fh) {
        sftpcli_print("%s: open for read: %s\n", fname, fxp_error());
        return 0;
    }
    local_file* file = local_open_write(outfname, restart != 0);
    if (!file) {
        sftpcli_print("local: unable to open %s\n", outfname);
        req = sftp_close_send(fh);
        sftp_status_recv(sftp_wait_for_reply(req), req);
        return 0;
    }
    uint64_t offset = 0;
    if (restart) {
        local_seek_end(file);
        offset = local_size(file);
        if (offset >> 32) {
            sftpcli_print("reget: cannot restart %s - file too large\n", outfname);
            req = sftp_close_send(fh);
            sftp_status_recv(sftp_wait_for_reply(req), req);
            local_close(file);
            return 0;
        }
        char decbuf[30];
        u64_to_decimal(static_cast<uint32_t>(offset >> 32), static_cast<uint32_t>(offset), decbuf);
        sftpcli_print("reget: restarting at file position %s\n", decbuf);
    }
    sftpcli_print("remote:%s => local:%s\n", fname, outfname);

    int ret = 1;
    bool shown_err = false;
    sftp_xfer* xfer = sftp_xfer_download_init(fh, offset);
    while (!sftp_xfer_done(xfer)) {
        sftp_xfer_download_queue(xfer);
        if (sftp_xfer_download_got(xfer, sftp_recv()) < 0) {
            if (!shown_err) sftpcli_print("error while reading: %s\n", fxp_error());
            shown_err = true;
            ret = 0;
        }
        const char* data;
        int len;
        while (sftp_xfer_download_data(xfer, &data, &len)) {
            if (!ret) continue; // nothing more is written once the file has failed
            if (!local_write(file, data, len)) {
                sftpcli_print("error while writing local file\n");
                sftp_xfer_set_error(xfer);
                ret = 0;
            }
        }
    }
    return finish_transfer(xfer, fh, file, ret);
}

int sftpcli_get_common(sftp_command* cmd, int restart, int multiple) {
    if (!sftpcli_check_connected()) return 0;
    transfer_options opts;
    if (!parse_transfer_options(cmd, &opts)) return 0;
    const auto& w = cmd->words;
    size_t i = opts.first;
    if (!multiple) {
        char* fname = sftpcli_canonify(w[i].c_str());
        if (!fname) {
            sftpcli_print("%s: canonify: %s\n", w[i].c_str(), fxp_error());
            return 0;
        }
        std::string out =
            sftpcli_local_name(i + 1 < w.size() ? w[i + 1].c_str() : sftpcli_basename(fname, 0));
        int ret = sftpcli_get_file(fname, out.c_str(), opts.recurse, restart);
        std::free(fname);
        return ret;
    }
    for (; i < w.size(); ++i) {
        // Each name is a wildcard or a single name; the first file that fails
        // stops the command.
        if (wild_unescape(nullptr, w[i].c_str())) {
            std::string plain(w[i].size() + 1, '\0');
            wild_unescape(plain.data(), w[i].c_str());
            char* fname = sftpcli_canonify(plain.c_str());
            if (!fname) {
                sftpcli_print("%s: canonify: %s\n", plain.c_str(), fxp_error());
                return 0;
            }
            std::string out = sftpcli_local_name(sftpcli_basename(fname, 0));
            int ret = sftpcli_get_file(fname, out.c_str(), opts.recurse, restart);
            std::free(fname);
            if (!ret) return 0;
            continue;
        }
        sftp_wildcard* swcm = sftpcli_wildcard_begin(w[i].c_str());
        if (!swcm) return 0;
        bool matched = false;
        int ret = 1;
        while (ret) {
            char* match = sftpcli_wildcard_next(swcm);
            if (!match) break;
            matched = true;
            char* fname = sftpcli_canonify(match);
            if (!fname) {
                sftpcli_print("%s: canonify: %s\n", match, fxp_error());
                ret = 0;
            } else {
                std::string out = sftpcli_local_name(sftpcli_basename(fname, 0));
                ret = sftpcli_get_file(fname, out.c_str(), opts.recurse, restart);
                std::free(fname);
            }
            std::free(match);
        }
        sftpcli_wildcard_end(swcm);
        if (!matched) sftpcli_print("%s: nothing matched\n", w[i].c_str());
        if (!matched || !ret) return 0;
    }
    return 1;
}

int sftp_cmd_get(sftp_command* cmd) {
    return sftpcli_get_common(cmd, 0, 0);
}

int sftp_cmd_mget(sftp_command* cmd) {
    return sftpcli_get_common(cmd, 0, 1);
}

int sftp_cmd_reget(sftp_command* cmd) {
    return sftpcli_get_common(cmd, 1, 0);
}
