// Reply readers: each checks the reply's type and bounds, records a text as
// the last error when the reply is not what was asked for, and frees the
// request and the packet.
#include "ssh/base/memory.h"
#include "ssh/base/text.h"
#include "ssh/sftp/sftp.h"

#include <cstdlib>
#include <cstring>

namespace {

const char* const status_texts[] = {
    "unexpected OK response", "end of file",     "no such file or directory",
    "permission denied",      "failure",         "bad message",
    "no connection",          "connection lost", "operation unsupported",
};

char* mkstr(const char* data, int len) {
    auto* s = static_cast<char*>(checked_calloc(static_cast<size_t>(len) + 1, 1));
    std::memcpy(s, data, static_cast<size_t>(len));
    s[len] = 0;
    return s;
}

void done(sftp_pkt* pkt, sftp_req* req) {
    sftp_pkt_free(pkt);
    sftp_req_free(req);
}

sftp_handle* handle_recv(sftp_pkt* pkt, sftp_req* req, const char* malformed) {
    if (!pkt) return nullptr;
    sftp_handle* handle = nullptr;
    if (pkt->type == SSH_FXP_HANDLE) {
        const char* s;
        int n;
        if (sftp_pkt_get_str(pkt, &s, &n)) {
            handle = static_cast<sftp_handle*>(checked_calloc(1, sizeof(sftp_handle)));
            handle->hstring = mkstr(s, n);
            handle->hlen = n;
        } else {
            fxp_set_error(malformed, -1);
        }
    } else {
        sftp_got_status(pkt);
    }
    done(pkt, req);
    return handle;
}

} // namespace

int sftp_got_status(sftp_pkt* pkt) {
    if (pkt->type != SSH_FXP_STATUS) {
        fxp_set_error("expected FXP_STATUS packet", -1);
        return -1;
    }
    uint32_t code;
    if (!sftp_pkt_get_u32(pkt, &code)) {
        fxp_set_error("malformed FXP_STATUS packet", -1);
        return -1;
    }
    fxp_set_error(code < sizeof status_texts / sizeof *status_texts ? status_texts[code]
                                                                    : "unknown error code",
                  static_cast<int>(code));
    if (code == SSH_FX_OK) return 1;
    if (code == SSH_FX_EOF) return 0;
    return -1;
}

int sftp_status_recv(sftp_pkt* pkt, sftp_req* req) {
    if (!pkt) return -1;
    int r = sftp_got_status(pkt);
    done(pkt, req);
    return r;
}

char* sftp_realpath_recv(sftp_pkt* pkt, sftp_req* req) {
    if (!pkt) return nullptr;
    char* path = nullptr;
    if (pkt->type == SSH_FXP_NAME) {
        uint32_t count;
        const char* s;
        int n;
        if (!sftp_pkt_get_u32(pkt, &count) || (count == 1 && !sftp_pkt_get_str(pkt, &s, &n)))
            fxp_set_error("REALPATH returned malformed FXP_NAME\n", -1);
        else if (count != 1)
            fxp_set_error("REALPATH did not return name count of 1\n", -1);
        else
            path = mkstr(s, n);
    } else {
        sftp_got_status(pkt);
    }
    done(pkt, req);
    return path;
}

sftp_handle* sftp_open_recv(sftp_pkt* pkt, sftp_req* req) {
    return handle_recv(pkt, req, "OPEN returned malformed FXP_HANDLE\n");
}

sftp_handle* sftp_opendir_recv(sftp_pkt* pkt, sftp_req* req) {
    return handle_recv(pkt, req, "OPENDIR returned malformed FXP_HANDLE\n");
}

int sftp_attrs_recv(sftp_pkt* pkt, sftp_req* req, sftp_attrs* attrs) {
    if (!pkt) return 0;
    int ok = 0;
    if (pkt->type == SSH_FXP_ATTRS) {
        if (sftp_pkt_get_attrs(pkt, attrs))
            ok = 1;
        else
            fxp_set_error("malformed SSH_FXP_ATTRS packet", -1);
    } else {
        sftp_got_status(pkt);
    }
    done(pkt, req);
    return ok;
}

int sftp_read_recv(sftp_pkt* pkt, sftp_req* req, char* buffer, int len) {
    if (!pkt) return -1;
    int got = -1;
    if (pkt->type == SSH_FXP_DATA) {
        const char* s;
        int n;
        if (!sftp_pkt_get_str(pkt, &s, &n)) {
            fxp_set_error("READ returned malformed SSH_FXP_DATA packet", -1);
        } else if (n > len) {
            fxp_set_error("READ returned more bytes than requested", -1);
        } else {
            std::memcpy(buffer, s, static_cast<size_t>(n));
            got = n;
        }
    } else {
        sftp_got_status(pkt);
    }
    done(pkt, req);
    return got;
}

sftp_names* sftp_names_recv(sftp_pkt* pkt, sftp_req* req) {
    if (!pkt) return nullptr;
    sftp_names* names = nullptr;
    if (pkt->type == SSH_FXP_NAME) {
        uint32_t count;
        if (!sftp_pkt_get_u32(pkt, &count) ||
            count > static_cast<uint32_t>(pkt->length - pkt->savedpos) / 12) {
            fxp_set_error("malformed FXP_NAME packet", -1);
        } else if (count > 53687091u) {
            fxp_set_error("unreasonably large FXP_NAME packet", -1);
        } else {
            names = static_cast<sftp_names*>(checked_calloc(1, sizeof(sftp_names)));
            names->names = static_cast<fxp_name*>(checked_calloc(count, sizeof(fxp_name)));
            names->nnames = 0;
            for (uint32_t i = 0; i < count; ++i) {
                const char *f, *l;
                int fn, ln;
                sftp_attrs a;
                if (!sftp_pkt_get_str(pkt, &f, &fn) || !sftp_pkt_get_str(pkt, &l, &ln) ||
                    !sftp_pkt_get_attrs(pkt, &a)) {
                    fxp_set_error("malformed FXP_NAME packet", -1);
                    sftp_names_free(names);
                    names = nullptr;
                    break;
                }
                fxp_name& e = names->names[names->nnames++];
                e.filename = mkstr(f, fn);
                e.longname = mkstr(l, ln);
                e.attrs = a;
            }
        }
    } else {
        sftp_got_status(pkt);
    }
    done(pkt, req);
    return names;
}

void sftp_names_free(sftp_names* names) {
    if (!names) return;
    for (int i = 0; i < names->nnames; ++i) {
        std::free(names->names[i].filename);
        std::free(names->names[i].longname);
    }
    std::free(names->names);
    std::free(names);
}

void sftp_handle_free(sftp_handle* handle) {
    if (!handle) return;
    std::free(handle->hstring);
    std::free(handle);
}
