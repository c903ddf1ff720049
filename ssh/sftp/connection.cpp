// The connection of the SFTP client: the session's settings, the SSH session
// that runs the "sftp" subsystem, the version exchange and the home
// directory.
#include "ssh/base/text.h"
#include "ssh/frontend/frontend.h"
#include "ssh/sftp/client.h"
#include "ssh/sftp/session.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

sshcfg cfg;
bool cfg_loaded;

std::vector<std::pair<std::string, std::string>> saved[2];
// Whether the saved option had a value.
std::vector<bool> saved_has_value[2];

std::string homedir, pwd;

char fallback_command[] = "test -x /usr/lib/sftp-server && exec /usr/lib/sftp-server\n"
                          "test -x /usr/local/lib/sftp-server && exec "
                          "/usr/local/lib/sftp-server\n"
                          "exec sftp-server";

void copy_cut(char* dst, size_t size, const char* src, size_t n) {
    if (n > size - 1) n = size - 1;
    std::memcpy(dst, src, n);
    dst[n] = 0;
}

void clean_host(sshcfg* c) {
    char* host = c->host;
    while (*host == ' ' || *host == '\t')
        ++host;
    if (char* at = std::strrchr(host, '@')) {
        size_t n = static_cast<size_t>(at - host);
        if (n < sizeof c->username) copy_cut(c->username, sizeof c->username, host, n);
        host = at + 1;
    }
    std::string h(host);
    size_t colon = h.find(':');
    if (colon != std::string::npos) h.resize(colon);
    std::string out;
    for (char ch : h)
        if (ch != ' ' && ch != '\t') out += ch;
    copy_cut(c->host, sizeof c->host, out.c_str(), out.size());
}

} // namespace

sshcfg* sftpcli_settings() {
    if (!cfg_loaded) {
        settings_load("Default Settings", &cfg);
        cfg_loaded = true;
    }
    return &cfg;
}

void sftpcli_save_option(int list, const char* option, const char* value) {
    saved[list].emplace_back(option, value ? value : "");
    saved_has_value[list].push_back(value != nullptr);
}

void sftpcli_clear_saved_options() {
    for (int i = 0; i < 2; ++i) {
        saved[i].clear();
        saved_has_value[i].clear();
    }
}

const char* sftpcli_pwd() {
    return pwd.c_str();
}

const char* sftpcli_homedir() {
    return homedir.c_str();
}

void sftpcli_set_pwd(const char* path) {
    pwd = path;
}

void sftpcli_forget_directories() {
    homedir.clear();
    pwd.clear();
}

bool sftpcli_connected() {
    return sftpcli_backend_handle() != nullptr;
}

bool sftpcli_check_connected() {
    if (sftpcli_connected()) return true;
    sftpcli_print("vrsftp: not connected to a host; use \"open host.name\"\n");
    return false;
}

int sftpcli_connect(const char* host_text, int port) {
    sshcfg* c = sftpcli_settings();
    std::string user, host = host_text;
    size_t at = host.rfind('@');
    if (at != std::string::npos) {
        user = host.substr(0, at);
        host = host.substr(at + 1);
    }
    if (!loaded_session) {
        static sshcfg scratch;
        settings_load(host.c_str(), &scratch);
        if (scratch.host[0])
            settings_load(host.c_str(), c);
        else
            copy_cut(c->host, sizeof c->host, host.c_str(), host.size());
    }
    if (c->protocol != PROT_SSH) {
        c->protocol = PROT_SSH;
        c->port = 22;
    }
    if (c->sshprot != 2 && c->sshprot != 3) c->sshprot = 2;
    for (int list = 0; list < 2; ++list)
        for (size_t i = 0; i < saved[list].size(); ++i) {
            std::string value = saved[list][i].second;
            cmdline_apply_option(saved[list][i].first.c_str(),
                                 saved_has_value[list][i] ? value.data() : nullptr, c);
        }
    clean_host(c);
    if (!user.empty()) copy_cut(c->username, sizeof c->username, user.c_str(), user.size());
    if (port) c->port = port;
    c->x11_forward = 0;
    c->agentfwd = 0;
    std::memset(c->portfwd, 0, sizeof c->portfwd);
    copy_cut(c->remote_cmd, sizeof c->remote_cmd, "sftp", 4);
    std::free(c->remote_cmd_ptr);
    c->remote_cmd_ptr = nullptr;
    c->ssh_subsys = 1;
    c->nopty = 1;
    c->remote_cmd_ptr2 = fallback_command;
    c->ssh_subsys2 = 0;

    const backend_ops* back = sftpcli_backend();
    if (!back->send || !back->sendok || !back->exitcode) {
        // A backend without these cannot carry the subsystem's data.
        sftpcli_print("ssh_init: %s\n", "the session cannot carry SFTP");
        return 1;
    }
    // The session's main-channel output is the SFTP stream.
    frontend_set_output(sftpcli_from_backend);
    void* handle = nullptr;
    char* realhost = nullptr;
    const char* err = back->init(nullptr, &handle, c, c->host, c->port, &realhost, c->tcp_nodelay,
                                 c->tcp_keepalives);
    std::free(realhost);
    if (err) {
        sftpcli_print("ssh_init: %s\n", err);
        if (handle) back->free(handle);
        return 1;
    }
    sftpcli_set_backend_handle(handle);
    sftp_requests_clear(); // left by a session that was given up
    while (!back->sendok(handle)) {
        if (back->exitcode(handle) >= 0) {
            sftpcli_abandon_session();
            return 1;
        }
        if (sftpcli_wait() < 0) {
            sftpcli_print("ssh_init: error during SSH connection setup\n");
            sftpcli_abandon_session();
            return 1;
        }
    }
    return 0;
}

int sftpcli_init() {
    sftp_pkt* pkt = sftp_pkt_new(SSH_FXP_INIT);
    sftp_pkt_add_u32(pkt, 3);
    sftp_send(pkt);
    pkt = sftp_recv();
    bool ok = false;
    uint32_t version;
    if (!pkt) {
        if (!sftp_recv_refused()) fxp_set_error("could not connect", -1);
    } else if (pkt->type != SSH_FXP_VERSION)
        fxp_set_error("did not receive FXP_VERSION", -1);
    else if (!sftp_pkt_get_u32(pkt, &version))
        fxp_set_error("malformed FXP_VERSION packet", -1);
    else if (version > 3)
        fxp_set_error("remote protocol is more advanced than we support", -1);
    else
        ok = true;
    sftp_pkt_free(pkt);
    if (!ok) {
        sftpcli_print("Fatal: unable to initialise SFTP: %s\n", fxp_error());
        return 1;
    }
    sftp_req* req = sftp_realpath_send(".");
    char* home = sftp_realpath_recv(sftp_wait_for_reply(req), req);
    if (home) {
        sftpcli_print("Remote working directory is %s\n", home);
        homedir = home;
        std::free(home);
    } else {
        sftpcli_print("Warning: failed to resolve home directory: %s\n", fxp_error());
        homedir.assign(1, '.');
    }
    pwd = homedir;
    return 0;
}

void sftpcli_disconnect() {
    const backend_ops* back = sftpcli_backend();
    if (void* handle = sftpcli_backend_handle()) {
        back->special(handle, 12);
        char ch;
        sftpcli_recv_exact(&ch, 1);
        back->free(handle);
        sftpcli_set_backend_handle(nullptr);
    }
    sftp_requests_clear();
    sftpcli_clear_held_output();
    sftpcli_forget_directories();
}
