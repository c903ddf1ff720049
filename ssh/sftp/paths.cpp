// Remote and local names: the server's form of a remote path, basenames,
// the names a listing must not hand on, and local names resolved against the
// emulated local working directory.
#include "ssh/base/text.h"
#include "ssh/frontend/frontend.h"
#include "ssh/sftp/client.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

char* realpath_of(const char* path) {
    sftp_req* req = sftp_realpath_send(path);
    return sftp_realpath_recv(sftp_wait_for_reply(req), req);
}

} // namespace

char* sftpcli_canonify(const char* name) {
    std::string full;
    if (name[0] == '/') {
        full = name;
    } else {
        full = sftpcli_pwd();
        if (full.empty() || full.back() != '/') full += '/';
        full += name;
    }
    if (char* resolved = realpath_of(full.c_str())) return resolved;

    // The server cannot resolve it (a name yet to be made): resolve its
    // directory and keep the last part as given.
    if (full.size() > 2 && full.back() == '/') full.pop_back();
    size_t slash = full.rfind('/');
    std::string last = slash == std::string::npos ? full : full.substr(slash);
    if (last == "/." || last == "/.." || full == "/" || slash == std::string::npos)
        return text_dup(full.c_str());
    std::string dir = full.substr(0, slash);
    char* resolved = realpath_of(dir.empty() ? "/" : dir.c_str());
    if (!resolved) return text_dup(full.c_str());
    std::string joined = resolved;
    std::free(resolved);
    if (joined.empty() || joined.back() != '/') joined += '/';
    joined += last.substr(1);
    return text_dup(joined.c_str());
}

const char* sftpcli_basename(const char* name, int local) {
    const char* base = name;
    for (const char* p = name; *p; ++p)
        if (*p == '/' || (local && (*p == ':' || *p == '\\'))) base = p + 1;
    return base;
}

bool sftpcli_dangerous_name(const char* name) {
    if (std::strpbrk(name, "/\\:")) return true;
    return name[std::strspn(name, ".")] == 0;
}

bool sftpcli_skip_entry(const char* name) {
    if (!std::strcmp(name, ".") || !std::strcmp(name, "..")) return true;
    if (!sftpcli_dangerous_name(name)) return false;
    sftpcli_print("ignoring potentially dangerous server-supplied filename '%s'\n", name);
    return true;
}

bool sftpcli_attrs_is_dir(const sftp_attrs& attrs) {
    return (attrs.flags & SSH_FILEXFER_ATTR_PERMISSIONS) && (attrs.permissions & 0xF000) == 0x4000;
}

std::string sftpcli_local_name(const char* name) {
    if (name[0] == '\\' || name[0] == '/') return name;
    std::string dir = local_directory();
    EnsureTrailingBackslash(dir);
    return dir + name;
}
