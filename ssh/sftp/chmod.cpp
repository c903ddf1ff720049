// chmod: numeric and symbolic modes turned into a clear and a set mask; a
// file whose mode would not change is left alone.
#include "ssh/frontend/frontend.h"
#include "ssh/sftp/client.h"

#include <cctype>
#include <cstring>
#include <string>

bool sftpcli_parse_mode(const char* mode, uint32_t* clear, uint32_t* set) {
    *clear = *set = 0;
    if (std::isdigit(static_cast<unsigned char>(mode[0]))) {
        uint32_t value = 0;
        for (const char* p = mode; *p; ++p) {
            if (*p < '0' || *p > '7') {
                sftpcli_print("chmod: numeric file modes should contain digits 0-7 only\n");
                return false;
            }
            value = (value << 3) | static_cast<uint32_t>(*p - '0');
            value &= 0xFFFFFF; // digits beyond these cannot reach the low 12 bits
        }
        *clear = 07777;
        *set = value & 07777;
        return true;
    }
    const char* p = mode;
    while (*p) {
        const char* clause = p;
        int clause_len = static_cast<int>(std::strcspn(clause, ","));
        uint32_t who = 0, perm = 0;
        bool who_given = false, perm_other_than_t = false;
        while (*p && *p != '+' && *p != '-' && *p != '=' && *p != ',') {
            switch (*p) {
            case 'u':
                who |= 04700;
                break;
            case 'g':
                who |= 02070;
                break;
            case 'o':
                who |= 00007;
                break;
            case 'a':
                who |= 06777;
                break;
            default:
                sftpcli_print("chmod: file mode '%.*s' contains unrecognised user/group/other "
                              "specifier '%c'\n",
                              clause_len, clause, *p);
                return false;
            }
            who_given = true;
            ++p;
        }
        std::string who_letters(clause, static_cast<size_t>(p - clause));
        if (*p != '+' && *p != '-' && *p != '=') {
            sftpcli_print("chmod: file mode '%.*s' is incomplete\n", clause_len, clause);
            return false;
        }
        char op = *p++;
        if (!*p || *p == ',') {
            sftpcli_print("chmod: file mode '%.*s' is incomplete\n", clause_len, clause);
            return false;
        }
        while (*p && *p != ',') {
            switch (*p) {
            case 'r':
                perm |= 0444;
                perm_other_than_t = true;
                break;
            case 'w':
                perm |= 0222;
                perm_other_than_t = true;
                break;
            case 'x':
                perm |= 0111;
                perm_other_than_t = true;
                break;
            case 's':
                if (who_letters != "u" && who_letters != "g") {
                    sftpcli_print("chmod: file mode '%.*s': set[ug]id bit should be used with "
                                  "exactly one of u or g only\n",
                                  clause_len, clause);
                    return false;
                }
                perm |= 06000;
                perm_other_than_t = true;
                break;
            case 't':
                perm |= 01000;
                who |= 01000;
                break;
            default:
                sftpcli_print("chmod: file mode '%.*s' contains unrecognised permission "
                              "specifier '%c'\n",
                              clause_len, clause, *p);
                return false;
            }
            ++p;
        }
        if (!who_given && perm_other_than_t) {
            sftpcli_print("chmod: file mode '%.*s' contains no user/group/other specifier and "
                          "permissions other than 't' \n",
                          clause_len, clause);
            return false;
        }
        switch (op) {
        case '+':
            *clear |= perm & who;
            *set |= perm & who;
            break;
        case '-':
            *clear |= perm & who;
            *set &= ~(perm & who);
            break;
        default:
            *clear |= who;
            *set |= perm & who;
            break;
        }
        if (*p == ',') ++p;
    }
    return true;
}

namespace {

struct chmod_ctx {
    uint32_t clear, set;
};

int do_chmod(void* vctx, char* fname) {
    auto* ctx = static_cast<chmod_ctx*>(vctx);
    sftp_attrs attrs{};
    sftp_req* req = sftp_stat_send(fname);
    if (!sftp_attrs_recv(sftp_wait_for_reply(req), req, &attrs)) {
        sftpcli_print("get attrs for %s: %s\n", fname, fxp_error());
        return 0;
    }
    if (!(attrs.flags & SSH_FILEXFER_ATTR_PERMISSIONS)) {
        sftpcli_print("get attrs for %s: file permissions not provided\n", fname);
        return 0;
    }
    uint32_t oldperms = attrs.permissions;
    uint32_t newperms = (oldperms & ~ctx->clear) ^ ctx->set;
    if ((oldperms & 07777) == (newperms & 07777)) return 1;
    sftp_attrs change{};
    change.flags = SSH_FILEXFER_ATTR_PERMISSIONS;
    change.permissions = newperms;
    req = sftp_setstat_send(fname, change);
    if (sftp_status_recv(sftp_wait_for_reply(req), req) != 1) {
        sftpcli_print("set attrs for %s: %s\n", fname, fxp_error());
        return 0;
    }
    sftpcli_print("%s: %04o -> %04o\n", fname, oldperms & 07777, newperms & 07777);
    return 1;
}

} // namespace

int sftp_cmd_chmod(sftp_command* cmd) {
    if (!sftpcli_check_connected()) return 0;
    if (cmd->words.size() < 3) {
        sftpcli_print("chmod: expects a mode specifier and a filename\n");
        return 0;
    }
    chmod_ctx ctx;
    if (!sftpcli_parse_mode(cmd->words[1].c_str(), &ctx.clear, &ctx.set)) return 0;
    int ret = 1;
    for (size_t i = 2; i < cmd->words.size(); ++i)
        ret &= sftpcli_for_each_match(cmd->words[i].c_str(), do_chmod, &ctx);
    return ret;
}
