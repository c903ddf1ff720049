#include "ssh/settings/command_file.h"
#include "ssh/base/memory.h"
#include "ssh/settings/settings.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void copy_cut(char* dst, size_t size, const char* src) {
    size_t n = std::strlen(src);
    if (n > size - 1) n = size - 1;
    std::memcpy(dst, src, n);
    dst[n] = 0;
}

// Offset of the closing empty entry of a list text.
size_t list_end(const char* list, size_t size) {
    size_t p = 0;
    while (p < size && list[p])
        p += std::strlen(list + p) + 1;
    return p < size ? p : size - 1;
}

void add_forwarding(sshcfg* cfg, char kind, const char* arg) {
    size_t used = list_end(cfg->portfwd, sizeof cfg->portfwd);
    size_t len = std::strlen(arg);
    if (sizeof cfg->portfwd - used < len + 3) cmdline_error("out of space for port forwardings");
    char* entry = cfg->portfwd + used;
    entry[0] = kind;
    std::memcpy(entry + 1, arg, len + 1);
    if (kind == 'L' || kind == 'R') {
        // The listening part ends at the last-but-one colon (or the only one).
        char* last = std::strrchr(entry + 1, ':');
        if (last) {
            char* before = nullptr;
            for (char* c = entry + 1; c < last; ++c)
                if (*c == ':') before = c;
            *(before ? before : last) = '\t';
        }
    }
    entry[len + 2] = 0; // the closing empty entry
}

} // namespace

void cmdline_error(const char* format, ...) {
    std::fputs("vrsftp: ", stderr);
    va_list ap;
    va_start(ap, format);
    std::vfprintf(stderr, format, ap);
    va_end(ap);
    std::fputs("\n       try typing \"vrsftp -h\" for help\n", stderr);
    std::exit(1);
}

int cmdline_option_unavailable(int mask, const char* option) {
    if (mask & cmdline_tooltype) cmdline_error("option \"%s\" not available in this tool", option);
    return 0;
}

int cmdline_apply_option(const char* p, char* value, sshcfg* cfg) {
    auto is = [p](const char* name) { return std::strcmp(p, name) == 0; };
    auto needs = [p](const char* const* names) {
        for (; *names; ++names)
            if (std::strcmp(p, *names) == 0) return true;
        return false;
    };
    static const char* const with_value[] = {"-load", "-l", "-L",  "-R", "-D",   "-nc",
                                             "-m",    "-P", "-pw", "-i", nullptr};
    if (needs(with_value) && !value) return -2;

    if (is("-load")) {
        settings_load(value, cfg);
        loaded_session = 1;
        return 2;
    }
    if (is("-ssh") || is("-telnet") || is("-rlogin")) {
        cmdline_option_unavailable(3, p);
        default_protocol = cfg->protocol = is("-ssh")      ? PROT_SSH
                                           : is("-telnet") ? PROT_TELNET
                                                           : PROT_RLOGIN;
        default_port = cfg->port = is("-ssh") ? 22 : is("-telnet") ? 23 : 513;
        return 1;
    }
    if (is("-raw")) {
        cmdline_option_unavailable(3, p);
        default_protocol = cfg->protocol = PROT_RAW;
        return 1;
    }
    if (is("-v")) {
        ssh_client_flags |= FLAG_VERBOSE;
        return 1;
    }
    if (is("-l")) {
        cmdline_option_unavailable(2, p);
        copy_cut(cfg->username, sizeof cfg->username, value);
        return 2;
    }
    if (is("-L") || is("-R") || is("-D")) {
        cmdline_option_unavailable(3, p);
        add_forwarding(cfg, p[1], value);
        return 2;
    }
    if (is("-nc")) {
        cmdline_option_unavailable(3, p);
        const char* colon = std::strchr(value, ':');
        if (!colon) cmdline_error("-nc expects argument of form 'host:port'");
        size_t n = static_cast<size_t>(colon - value);
        if (n > sizeof cfg->ssh_nc_host - 1) n = sizeof cfg->ssh_nc_host - 1;
        std::memcpy(cfg->ssh_nc_host, value, n);
        cfg->ssh_nc_host[n] = 0;
        cfg->ssh_nc_port = std::atoi(colon + 1);
        return 2;
    }
    if (is("-m")) {
        cmdline_option_unavailable(3, p);
        char* text = read_command_file(value);
        if (!text) cmdline_error("unable to open command file \"%s\"", value);
        std::free(cfg->remote_cmd_ptr);
        cfg->remote_cmd_ptr = text;
        cfg->remote_cmd_ptr2 = nullptr;
        cfg->nopty = 1;
        return 2;
    }
    if (is("-P")) {
        cmdline_option_unavailable(2, p);
        cfg->port = std::atoi(value);
        return 2;
    }
    if (is("-pw")) {
        cmdline_option_unavailable(2, p);
        if (cfg->protocol != PROT_SSH)
            cmdline_error("the -pw option can only be used with the SSH protocol");
        if (cmdline_password) {
            smemclr(cmdline_password, std::strlen(cmdline_password));
            std::free(cmdline_password);
        }
        size_t n = std::strlen(value);
        cmdline_password = static_cast<char*>(checked_calloc(n + 1, 1));
        std::memcpy(cmdline_password, value, n);
        // The argument text stays visible to process listings otherwise.
        smemclr(value, n);
        return 2;
    }
    if (is("-agent") || is("-lanyrd") || is("-lanyard") || is("-noagent") || is("-nolanyrd") ||
        is("-nolanyard")) {
        cmdline_option_unavailable(2, p);
        cfg->tryagent = std::strncmp(p, "-no", 3) != 0;
        return 1;
    }
    if (is("-A") || is("-a")) {
        cmdline_option_unavailable(3, p);
        cfg->agentfwd = is("-A");
        return 1;
    }
    if (is("-X") || is("-x")) {
        cmdline_option_unavailable(3, p);
        cfg->x11_forward = is("-X");
        return 1;
    }
    if (is("-t") || is("-T")) {
        cmdline_option_unavailable(3, p);
        cfg->nopty = is("-T");
        return 1;
    }
    if (is("-N")) {
        cmdline_option_unavailable(3, p);
        cfg->ssh_no_shell = 1;
        return 1;
    }
    if (is("-C")) {
        cmdline_option_unavailable(2, p);
        cfg->compression = 1;
        return 1;
    }
    if (is("-1") || is("-2")) {
        cmdline_option_unavailable(2, p);
        cfg->sshprot = is("-1") ? 0 : 3;
        return 1;
    }
    if (is("-i")) {
        cmdline_option_unavailable(2, p);
        copy_cut(cfg->keyfile, sizeof cfg->keyfile, value);
        return 2;
    }
    if (is("-4") || is("-ipv4")) {
        cfg->addressfamily = 1;
        return 1;
    }
    if (is("-6") || is("-ipv6")) {
        cfg->addressfamily = 2;
        return 1;
    }
    return 0;
}
