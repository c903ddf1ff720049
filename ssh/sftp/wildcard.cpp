// One-level wildcards over remote names: the directory part is opened and
// read, and the names of its entries matched against the last component.
#include "ssh/base/text.h"
#include "ssh/base/wild_match.h"
#include "ssh/frontend/frontend.h"
#include "ssh/sftp/client.h"

#include <cstdlib>
#include <cstring>
#include <string>

struct sftp_wildcard {
    sftp_handle* dirh;
    std::string cdir;
    sftp_names* names;
    int namepos;
    std::string wildcard, prefix;
};

namespace {

std::string unescaped(const std::string& text) {
    std::string out(text.size() + 1, '\0');
    wild_unescape(out.data(), text.c_str());
    out.resize(std::strlen(out.c_str()));
    return out;
}

} // namespace

bool sftpcli_split_wildcard(const char* name, std::string* dir, std::string* wildcard,
                            bool* is_wildcard) {
    std::string n = name;
    *is_wildcard = !wild_unescape(nullptr, name);
    if (!*is_wildcard) {
        *dir = unescaped(n);
        wildcard->clear();
        return true;
    }
    size_t slash = n.rfind('/');
    std::string d = slash == std::string::npos ? std::string() : n.substr(0, slash);
    *wildcard = slash == std::string::npos ? n : n.substr(slash + 1);
    if (!wild_unescape(nullptr, d.c_str())) {
        sftpcli_print("Multiple-level wildcards are not supported\n");
        return false;
    }
    *dir = slash == 0 ? std::string("/") : unescaped(d);
    return true;
}

sftp_wildcard* sftpcli_wildcard_begin(const char* name) {
    std::string dir, wildcard;
    bool is_wildcard;
    if (!sftpcli_split_wildcard(name, &dir, &wildcard, &is_wildcard)) return nullptr;
    char* cdir = sftpcli_canonify(dir.empty() ? "." : dir.c_str());
    if (!cdir) {
        sftpcli_print("%s: canonify: %s\n", dir.c_str(), fxp_error());
        return nullptr;
    }
    sftp_req* req = sftp_opendir_send(cdir);
    sftp_handle* dirh = sftp_opendir_recv(sftp_wait_for_reply(req), req);
    if (!dirh) {
        sftpcli_print("Unable to open %s: %s\n", dir.c_str(), fxp_error());
        std::free(cdir);
        return nullptr;
    }
    auto* w = new sftp_wildcard{dirh, cdir, nullptr, 0, wildcard, dir};
    std::free(cdir);
    // A name without a directory part matches names of the working directory.
    size_t slash = std::string(name).rfind('/');
    if (slash == std::string::npos) w->prefix.clear();
    return w;
}

char* sftpcli_wildcard_next(sftp_wildcard* w) {
    for (;;) {
        if (w->names && w->namepos < w->names->nnames) {
            const char* fname = w->names->names[w->namepos++].filename;
            if (sftpcli_skip_entry(fname)) continue;
            if (wild_match(w->wildcard.c_str(), fname) != 1) continue;
            if (w->prefix.empty() || w->prefix.back() == '/')
                return text_concat(w->prefix.c_str(), fname, nullptr);
            return text_concat(w->prefix.c_str(), "/", fname, nullptr);
        }
        sftp_names_free(w->names);
        w->names = nullptr;
        w->namepos = 0;
        sftp_req* req = sftp_readdir_send(w->dirh);
        w->names = sftp_names_recv(sftp_wait_for_reply(req), req);
        if (!w->names) {
            if (fxp_error_type() != SSH_FX_EOF)
                sftpcli_print("%s: reading directory: %s\n", w->cdir.c_str(), fxp_error());
            return nullptr;
        }
    }
}

void sftpcli_wildcard_end(sftp_wildcard* w) {
    if (!w) return;
    sftp_names_free(w->names);
    sftp_req* req = sftp_close_send(w->dirh);
    sftp_status_recv(sftp_wait_for_reply(req), req);
    delete w;
}

int sftpcli_for_each_match(const char* name, int (*action)(void* ctx, char* fname), void* ctx) {
    if (wild_unescape(nullptr, name)) {
        std::string plain = unescaped(name);
        char* cname = sftpcli_canonify(plain.c_str());
        if (!cname) {
            sftpcli_print("%s: canonify: %s\n", plain.c_str(), fxp_error());
            return 0;
        }
        int ret = action(ctx, cname);
        std::free(cname);
        return ret;
    }
    sftp_wildcard* w = sftpcli_wildcard_begin(name);
    if (!w) return 0;
    int ret = 1;
    bool matched = false;
    while (char* fname = sftpcli_wildcard_next(w)) {
        matched = true;
        char* cname = sftpcli_canonify(fname);
        if (!cname) {
            sftpcli_print("%s: canonify: %s\n", fname, fxp_error());
            ret = 0;
        } else {
            ret &= action(ctx, cname);
            std::free(cname);
        }
        std::free(fname);
    }
    sftpcli_wildcard_end(w);
    if (!matched) {
        sftpcli_print("%s: nothing matched\n", name);
        return 0;
    }
    return ret;
}
