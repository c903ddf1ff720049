// sshdrv: runs the SSH client against a server from the command line and
// shows the lines the client writes to the program log.
//
//   sshdrv [-hostkeys FILE] [-stop-at-kexinit] [-exchanges N] [-rekey]
//          [-then-load SESSION] [-then-at-kexinit] [-send-ignores N]
//          [-service-request] [-login] [-answers FILE] [options] [user@]host
//
// Settings come from "Default Settings" (or -load SESSION), then the
// client's command-line options (-P port, -l user, -v, -1, -2, ...).
// -hostkeys names the device path of the store of known host keys.
// -stop-at-kexinit ends the session cleanly once the server's KEXINIT has
// been read. Otherwise the driver reports each completed key exchange and
// ends the session cleanly once N exchanges (default 1) are done and no
// other runs. After the first exchange, -rekey asks for a re-exchange (the
// special command "Repeat key exchange"), -then-load changes the settings
// to those of the stored SESSION (at the server's first KEXINIT instead
// with -then-at-kexinit), and -send-ignores sends N IGNORE packets of 1000
// bytes, and -service-request asks for the user-authentication service and
// waits for the server's acceptance, which shows that both directions'
// keys work. -login goes on to the user authentication and ends the
// session cleanly once access is granted. -answers names a host file whose
// lines answer the prompts in order (user name, passwords, passphrases,
// keyboard-interactive questions); once they run out a prompt is cancelled.
// Without it the answer is the -pw password, for a single password prompt.
// -session runs the session itself: a shell (with a terminal unless -T,
// or with -t), or the command of the arguments after the host, or of the
// file of -m; -N asks for none, -nc host:port connects the main channel to
// that target, -L, -R and -D forward ports. Standard input goes to the
// session and its end is sent as EOF; the session's output goes to
// standard output and standard error. -log FILE writes the program log's
// lines to that host file instead of standard output. Once the session is
// ready, -size W,H changes the terminal size and each -special CODE sends
// that special command (in order), with -special-after-output only once the
// session has written something (a remote process ready for a signal).
// -hold N answers every piece of output
// as if N bytes stayed buffered. -subsystem NAME asks for that subsystem,
// -fallback CMD gives the command tried when it is refused.
// -reconfig-after-output SESSION, which may be given several times, changes
// the live session's settings (sshb_reconfig) to those of the next stored
// SESSION each time the session has written output since the last change;
// the change is logged between "Reconfiguring with \"%s\"" and "Reconfigured".
// The exit code is the session's (sshb_exitcode), also logged as "Exit code %d".
// -X forwards X11 connections to the display of -x11-display TEXT (the
// setting "X11Display"), with the fake authorisation of -x11-auth N (1
// MIT-MAGIC-COOKIE-1, 2 XDM-AUTHORIZATION-1; the setting "X11AuthType").
// The protocol starts as SSH, as if -ssh came first, so that -pw applies.
// A session that ends without an exit status, or before the login, ends
// the driver with 255.
//
// -h or --help shows the usage and ends with 0; a bad command line shows it
// on standard error and ends with 2. Without -session the driver ends with
// 0 once it did what it was asked, and with 1 when the connection failed
// (refused, the key exchange, a fatal error) or, with -login, when no
// access was granted. Every failure also writes one line saying why on
// standard error.
#include "ce/ce.h"
#include "platform/log.h"
#include "ssh/frontend/frontend.h"
#include "ssh/settings/settings.h"
#include "ssh/session/backend.h"
#include "ssh/transport/kex_state.h"
#include "ssh/transport/sshconn.h"

#include <unistd.h>

#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

bool stop_at_kexinit;
int exchanges_wanted = 1;
bool rekey_after_first;
const char* then_session;
bool then_at_kexinit;
int ignores_to_send;
bool service_request;
bool service_accepted;
int exchanges_reported;
bool login;
bool access_granted;
bool login_done; // -login: access granted and the session ended after it
FILE* answers;
bool session;
FILE* logfile;
std::vector<int> specials;
bool specials_after_output;
std::atomic<bool> output_seen;
int size_width = -1, size_height = -1;
int hold_bytes;
std::vector<const char*> reconfig_sessions;
int outputs_written;         // pieces of session output so far
bool logged_in;              // the server granted access ("Logged in" with -login)
std::string last_disconnect; // the text of the client's last "Disconnected:" line
bool why_given;

constexpr int kUsageError = 2;
constexpr int kConnectionFailed = 1;
constexpr int kSessionFailed = 255; // the session gave no exit status of its own

// One line on standard error saying why the driver fails; the first wins.
void say_why(const char* text) {
    if (why_given) return;
    why_given = true;
    std::fprintf(stderr, "sshdrv: %s\n", text);
    std::fflush(stderr);
}

// Standard input, read by its own thread and handed to the session by the
// event loop.
struct stdin_queue {
    std::mutex lock;
    std::condition_variable room;
    std::string data;
    bool ended = false;
} input;
constexpr size_t kInputHeld = 0x10000;

void read_stdin() {
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(0, buf, sizeof buf);
        std::unique_lock<std::mutex> l(input.lock);
        if (n <= 0) {
            input.ended = true;
        } else {
            input.data.append(buf, static_cast<size_t>(n));
            input.room.wait(l, [] { return input.data.size() < kInputHeld; });
        }
        if (WSAEVENT e = net_event_object()) SetEvent(e);
        if (n <= 0) return;
    }
}

// Hands what standard input gave to the session while it takes more.
void pump_stdin(void* handle, bool* eof_sent) {
    if (*eof_sent || !sshb_sendok(handle)) return;
    std::string chunk;
    bool ended;
    {
        std::lock_guard<std::mutex> l(input.lock);
        if (sshb_sendbuffer(handle) < 0x4000) chunk.swap(input.data);
        ended = input.ended && input.data.empty();
    }
    input.room.notify_one();
    if (!chunk.empty()) sshb_send(handle, chunk.data(), static_cast<int>(chunk.size()));
    // EOF follows the data still queued for the channel's window.
    if (ended && chunk.empty() && sshb_sendbuffer(handle) == 0) {
        *eof_sent = true;
        sshb_special(handle, 12);
    }
}

bool write_all(int fd, const char* data, int len) {
    while (len > 0) {
        ssize_t n = ::write(fd, data, static_cast<size_t>(len));
        if (n <= 0) return false;
        data += n;
        len -= static_cast<int>(n);
    }
    return true;
}

int session_output(void*, int is_stderr, const char* data, int len) {
    output_seen = true;
    ++outputs_written;
    write_all(is_stderr ? 2 : 1, data, len);
    return hold_bytes;
}

// The engine has logged the fatal text already. A session ends on its own
// and its exit code tells the rest; otherwise the driver ends here.
void driver_fatal(void*, const char* text) {
    say_why(text);
    if (!session) fatal_exit_frontend(nullptr, "%s", text);
}

// The scripted answer source: one line a prompt item.
int scripted_answers(prompt_set* set) {
    for (size_t i = 0; i < set->n_prompts; ++i) {
        prompt_item& item = set->prompts[i];
        char line[256];
        if (!answers || !std::fgets(line, sizeof line, answers)) return 0;
        line[std::strcspn(line, "\r\n")] = 0;
        std::snprintf(item.result, item.result_size, "%s", line);
    }
    return 1;
}

void show(LPCWSTR, LPCWSTR text) {
    std::string line = ce::Utf16ToAnsi(text);
    while (!line.empty() && line.back() == '\n')
        line.pop_back();
    static const char kDisconnected[] = "Disconnected: ";
    if (line.compare(0, sizeof kDisconnected - 1, kDisconnected) == 0)
        last_disconnect = line.substr(sizeof kDisconnected - 1);
    // The login's last line in each protocol version.
    if (line == "Access granted" || line == "Authentication successful") logged_in = true;
    FILE* out = logfile ? logfile : stdout;
    std::fprintf(out, "%s\n", line.c_str());
    std::fflush(out);
}

void change_settings(sshconn* c) {
    sshcfg changed;
    settings_load(then_session, &changed);
    sshb_reconfig(c, &changed);
}

void report_exchange(sshconn* c) {
    const kex_choice& k = c->kex->chosen;
    ssh_logf("Key exchange %d done: %s, host key %s, ciphers %s/%s, MACs %s/%s, "
             "compression %s/%s",
             ++exchanges_reported, k.kex->name, k.hostkey->name, k.cscipher->name, k.sccipher->name,
             k.csmac->name, k.scmac->name, k.cscomp ? k.cscomp->name : "none",
             k.sccomp ? k.sccomp->name : "none");
}

void after_first_exchange(sshconn* c) {
    if (then_session && !then_at_kexinit) change_settings(c);
    if (rekey_after_first) sshb_special(c, 17);
    for (int i = 0; i < ignores_to_send && c->state != SSH_STATE_CLOSED; ++i) {
        sshpkt* ig = pkt2_begin(2);
        pkt_add_str_start(ig);
        for (int j = 0; j < 1000; ++j)
            pkt_add_str_data(ig, "x", 1);
        pkt2_send(c, ig);
    }
    if (service_request) {
        sshpkt* req = pkt2_begin(5);
        pkt_add_str_start(req);
        pkt_add_str_cstr(req, "ssh-userauth");
        pkt2_send(c, req);
    }
}

int driver_transport(sshconn* c, const char* reason, int len, sshpkt* p) {
    if (p) ssh_logf("Received packet type %d, %d bytes on the wire", p->type, p->wire_length);
    bool first_kexinit = p && p->type == 20 && ssh2_exchanges_done(c) == 0;
    if (first_kexinit && stop_at_kexinit) {
        ssh_disconnect(c, "Session ended after the server's KEXINIT", "Session ended by the client",
                       11, 1);
        return 0;
    }
    int r = ssh2_transport(c, reason, len, p);
    if (c->state == SSH_STATE_CLOSED) return r;
    if (first_kexinit && then_session && then_at_kexinit) change_settings(c);
    while (exchanges_reported < ssh2_exchanges_done(c))
        report_exchange(c);
    if (login) {
        // The session start comes after the login: the driver ends there.
        if (r == 1 && p && (p->type == 52 || (p->type == 6 && c->cfg.ssh_no_userauth)))
            access_granted = true;
        return r;
    }
    // The authentication layer's seam: the first exchange is complete.
    if (r == 1 && p && p->type == 21 && exchanges_reported == 1) after_first_exchange(c);
    if (r == 1 && p && p->type == 6 && service_request) {
        ssh_logf("Service accepted by the server");
        service_accepted = true;
    }
    if (c->state == SSH_STATE_CLOSED) return r;
    if (exchanges_reported >= exchanges_wanted && !c->kex_in_progress &&
        service_accepted == service_request)
        ssh_disconnect(c, "Session ended after the key exchange", "Session ended by the client", 11,
                       1);
    // Without -login the driver stays at the transport: nothing goes on to
    // the user authentication.
    return 0;
}

const char kUsage[] =
    "usage: sshdrv [-hostkeys FILE] [-stop-at-kexinit] [-exchanges N] [-rekey]\n"
    "              [-then-load SESSION] [-then-at-kexinit] [-send-ignores N]\n"
    "              [-service-request] [-login] [-answers FILE] [-session] [-log FILE]\n"
    "              [options] [user@]host [command...]\n"
    "Runs the SSH client against the server and shows the client's log lines.\n"
    "Options of the client: -load SESSION, -P port, -l user, -pw password,\n"
    "-i key file, -1, -2, -v, -T, -t, -N, -nc host:port, -L, -R, -D, -m file.\n"
    "Exit status: 0 done, 1 the connection or the login failed, 2 a bad\n"
    "command line; with -session the session's exit status (255 without one).\n";

[[noreturn]] void usage() {
    std::fputs(kUsage, stderr);
    std::exit(kUsageError);
}

[[noreturn]] void bad_argument(const char* what, const char* arg) {
    std::fprintf(stderr, "sshdrv: %s \"%s\"\n", what, arg);
    usage();
}

// The next stored session's settings once output came since the last change.
void reconfigure_after_output(void* handle, size_t* done, int* outputs_then) {
    if (*done == reconfig_sessions.size() || outputs_written == *outputs_then) return;
    *outputs_then = outputs_written;
    const char* name = reconfig_sessions[(*done)++];
    ssh_logf("Reconfiguring with \"%s\"", name);
    sshcfg changed;
    settings_load(name, &changed);
    sshb_reconfig(handle, &changed);
    ssh_logf("Reconfigured");
}

int run_session(void* handle) {
    std::thread(read_stdin).detach();
    bool eof_sent = false, ready = false, specials_sent = false;
    size_t reconfigs_done = 0;
    int outputs_at_reconfig = 0;
    while (sshb_connected(handle)) {
        if (!ready && sshb_sendok(handle)) {
            ready = true;
            if (size_width >= 0) sshb_size(handle, size_width, size_height);
        }
        if (ready && !specials_sent && (!specials_after_output || output_seen)) {
            specials_sent = true;
            for (int code : specials)
                sshb_special(handle, code);
        }
        reconfigure_after_output(handle, &reconfigs_done, &outputs_at_reconfig);
        pump_stdin(handle, &eof_sent);
        if (!sshb_connected(handle) || network_loop_iteration() < 0) break;
    }
    int code = sshb_exitcode(handle);
    ssh_logf("Exit code %d", code);
    bool no_login = !logged_in && !static_cast<sshconn*>(handle)->cfg.ssh_no_userauth;
    sshb_free(handle);
    std::fflush(stdout);
    if (code == INT_MAX || no_login) {
        say_why(!last_disconnect.empty() ? last_disconnect.c_str()
                                         : "the session ended without an exit status");
        code = kSessionFailed;
    }
    // The reader thread may still wait on standard input.
    std::_Exit(code);
}

} // namespace

int main(int argc, char** argv) {
    g_pfnLogObserver = show;
    sshcfg cfg;
    settings_load("Default Settings", &cfg);
    cmdline_apply_option("-ssh", nullptr, &cfg);
    const char* host = nullptr;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (!std::strcmp(a, "-h") || !std::strcmp(a, "--help")) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (!std::strcmp(a, "-hostkeys") && i + 1 < argc) {
            known_hosts_set_path(argv[++i]);
            continue;
        }
        if (!std::strcmp(a, "-stop-at-kexinit")) {
            stop_at_kexinit = true;
            continue;
        }
        if (!std::strcmp(a, "-exchanges") && i + 1 < argc) {
            exchanges_wanted = std::atoi(argv[++i]);
            continue;
        }
        if (!std::strcmp(a, "-service-request")) {
            service_request = true;
            continue;
        }
        if (!std::strcmp(a, "-login")) {
            login = true;
            continue;
        }
        if (!std::strcmp(a, "-answers") && i + 1 < argc) {
            answers = std::fopen(argv[++i], "r");
            if (!answers) bad_argument("cannot read", argv[i]);
            frontend_set_answer_source(scripted_answers);
            continue;
        }
        if (!std::strcmp(a, "-session")) {
            session = true;
            continue;
        }
        if (!std::strcmp(a, "-special-after-output")) {
            specials_after_output = true;
            continue;
        }
        if (!std::strcmp(a, "-special") && i + 1 < argc) {
            specials.push_back(std::atoi(argv[++i]));
            continue;
        }
        if (!std::strcmp(a, "-size") && i + 1 < argc) {
            if (std::sscanf(argv[++i], "%d,%d", &size_width, &size_height) != 2) usage();
            continue;
        }
        if (!std::strcmp(a, "-hold") && i + 1 < argc) {
            hold_bytes = std::atoi(argv[++i]);
            continue;
        }
        if (!std::strcmp(a, "-subsystem") && i + 1 < argc) {
            std::snprintf(cfg.remote_cmd, sizeof cfg.remote_cmd, "%s", argv[++i]);
            cfg.ssh_subsys = 1;
            continue;
        }
        if (!std::strcmp(a, "-fallback") && i + 1 < argc) {
            cfg.remote_cmd_ptr2 = argv[++i];
            cfg.ssh_subsys2 = 0;
            continue;
        }
        if (!std::strcmp(a, "-log") && i + 1 < argc) {
            logfile = std::fopen(argv[++i], "w");
            if (!logfile) bad_argument("cannot write", argv[i]);
            continue;
        }
        if (!std::strcmp(a, "-rekey")) {
            rekey_after_first = true;
            continue;
        }
        if (!std::strcmp(a, "-then-load") && i + 1 < argc) {
            then_session = argv[++i];
            continue;
        }
        if (!std::strcmp(a, "-reconfig-after-output") && i + 1 < argc) {
            reconfig_sessions.push_back(argv[++i]);
            continue;
        }
        if (!std::strcmp(a, "-then-at-kexinit")) {
            then_at_kexinit = true;
            continue;
        }
        if (!std::strcmp(a, "-send-ignores") && i + 1 < argc) {
            ignores_to_send = std::atoi(argv[++i]);
            continue;
        }
        if (!std::strcmp(a, "-x11-display") && i + 1 < argc) {
            std::snprintf(cfg.x11_display, sizeof cfg.x11_display, "%s", argv[++i]);
            continue;
        }
        if (!std::strcmp(a, "-x11-auth") && i + 1 < argc) {
            cfg.x11_auth = std::atoi(argv[++i]);
            continue;
        }
        if (a[0] == '-') {
            char* value = i + 1 < argc ? argv[i + 1] : nullptr;
            int r = cmdline_apply_option(a, value, &cfg);
            if (r == 2) ++i;
            if (r == -2) bad_argument("option requires an argument:", a);
            if (r == 0) bad_argument("unknown option", a);
            continue;
        }
        if (host) {
            // The words after the host are the command.
            if (!session) bad_argument("unexpected argument (a command needs -session)", a);
            size_t used = std::strlen(cfg.remote_cmd);
            std::snprintf(cfg.remote_cmd + used, sizeof cfg.remote_cmd - used, "%s%s",
                          used ? " " : "", a);
            continue;
        }
        host = a;
    }
    if (!host) usage();
    std::string h = host;
    size_t at = h.rfind('@');
    if (at != std::string::npos) {
        std::snprintf(cfg.username, sizeof cfg.username, "%s", h.substr(0, at).c_str());
        h = h.substr(at + 1);
    }
    if (session) frontend_set_output(session_output);
    frontend_set_fatal_report(driver_fatal);
    void* handle = nullptr;
    char* realhost = nullptr;
    const char* err = sshb_init(nullptr, &handle, &cfg, h.c_str(), cfg.port, &realhost,
                                cfg.tcp_nodelay, cfg.tcp_keepalives);
    if (err) {
        say_why(err);
        fatal_exit_frontend(nullptr, "%s", err);
    }
    std::free(realhost);
    auto* c = static_cast<sshconn*>(handle);
    if (session) return run_session(handle);
    c->transport = driver_transport;
    while (sshb_connected(handle)) {
        if (network_loop_iteration() < 0) break;
        if (access_granted && c->state != SSH_STATE_CLOSED) {
            access_granted = false;
            login_done = true;
            ssh_logf("Logged in");
            ssh_disconnect(c, "Session ended after the login", "Session ended by the client", 11,
                           1);
        }
    }
    int code = c->exitcode < 0 ? kConnectionFailed : c->exitcode;
    sshb_free(handle);
    if (login && !login_done) {
        say_why(!last_disconnect.empty() ? last_disconnect.c_str()
                                         : "the connection ended before the login");
        code = kConnectionFailed;
    }
    if (code != 0) say_why("the connection failed");
    return code;
}
