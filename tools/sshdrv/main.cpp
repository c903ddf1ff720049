// sshdrv: runs the SSH client against a server from the command line and
// shows the lines the client writes to the program log.
//
//   sshdrv [-hostkeys FILE] [-stop-at-kexinit] [options] [user@]host
//
// Settings come from "Default Settings" (or -load SESSION), then the
// client's command-line options (-P port, -l user, -v, -1, -2, ...).
// -hostkeys names the device path of the store of known host keys.
// -stop-at-kexinit ends the session cleanly once the server's KEXINIT has
// been read. The exit code is the client's.
#include "ce/ce.h"
#include "platform/log.h"
#include "ssh/frontend/frontend.h"
#include "ssh/settings/settings.h"
#include "ssh/transport/backend.h"
#include "ssh/transport/sshconn.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool stop_at_kexinit;

void show(LPCWSTR, LPCWSTR text) {
    std::string line = ce::Utf16ToAnsi(text);
    while (!line.empty() && line.back() == '\n')
        line.pop_back();
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

int driver_transport(sshconn* c, const char* reason, int len, sshpkt* p) {
    if (p) ssh_logf("Received packet type %d, %d bytes on the wire", p->type, p->wire_length);
    int r = ssh2_transport(c, reason, len, p);
    if (p && p->type == 20 && stop_at_kexinit)
        ssh_disconnect(c, "Session ended after the server's KEXINIT", "Session ended by the client",
                       11, 1);
    return r;
}

[[noreturn]] void usage() {
    std::fprintf(stderr, "usage: sshdrv [-hostkeys FILE] [-stop-at-kexinit] [options] "
                         "[user@]host\n");
    std::exit(1);
}

} // namespace

int main(int argc, char** argv) {
    g_pfnLogObserver = show;
    sshcfg cfg;
    settings_load("Default Settings", &cfg);
    const char* host = nullptr;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (!std::strcmp(a, "-hostkeys") && i + 1 < argc) {
            known_hosts_set_path(argv[++i]);
            continue;
        }
        if (!std::strcmp(a, "-stop-at-kexinit")) {
            stop_at_kexinit = true;
            continue;
        }
        if (a[0] == '-') {
            char* value = i + 1 < argc ? argv[i + 1] : nullptr;
            int r = cmdline_apply_option(a, value, &cfg);
            if (r == 2) ++i;
            if (r == -2) cmdline_error("option \"%s\" requires an argument", a);
            if (r == 0) cmdline_error("unknown option \"%s\"", a);
            continue;
        }
        if (host) usage();
        host = a;
    }
    if (!host) usage();
    std::string h = host;
    size_t at = h.rfind('@');
    if (at != std::string::npos) {
        std::snprintf(cfg.username, sizeof cfg.username, "%s", h.substr(0, at).c_str());
        h = h.substr(at + 1);
    }
    void* handle = nullptr;
    char* realhost = nullptr;
    const char* err = sshb_init(nullptr, &handle, &cfg, h.c_str(), cfg.port, &realhost,
                                cfg.tcp_nodelay, cfg.tcp_keepalives);
    if (err) fatal_exit_frontend(nullptr, "%s", err);
    std::free(realhost);
    auto* c = static_cast<sshconn*>(handle);
    c->transport = driver_transport;
    while (sshb_connected(handle))
        if (network_loop_iteration() < 0) break;
    int code = c->exitcode < 0 ? 1 : c->exitcode;
    sshb_free(handle);
    return code;
}
