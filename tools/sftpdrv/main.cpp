// sftpdrv: runs the SFTP client's commands against a server and shows the
// lines the client writes to the program log.
//
//   sftpdrv [-b FILE] [-hostkeys FILE] [-load SESSION] [options] [[user@]host [port]]
//
// Settings come from "Default Settings" (or -load SESSION), then the
// client's command-line options (-P port, -l user, -pw password, -i key
// file, -v, ...), which are applied again over a session that "open" loads.
// -hostkeys names the device path of the store of known host keys. With a
// host the driver first connects as "open" does. Commands are read from the
// host file of -b, or else from standard input, one a line (the words as
// sftpdrv_split_words reads them, with double quotes around names with
// blanks); a prompt is shown when standard input is a terminal, and each
// line of a batch file is shown after it. "help" lists the commands. The
// exit code is 0 when every command succeeded and 1 otherwise; a batch file
// stops at its first failing command. A connection that fails (refused, the
// key exchange, the login) also writes one line saying why on standard
// error. -h or --help shows the usage and ends with 0; no argument at all or
// a bad command line shows it on standard error and ends with 2.
#include "ce/ce.h"
#include "platform/log.h"
#include "ssh/frontend/frontend.h"
#include "ssh/settings/settings.h"
#include "ssh/sftp/client.h"
#include "tools/sftpdrv/command_line.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

const char kPrompt[] = "vrsftp> ";

// The client's last lines that say why a connection ended.
std::string last_fatal, last_disconnect;
bool why_given;

void show(LPCWSTR, LPCWSTR text) {
    std::string line = ce::Utf16ToAnsi(text);
    while (!line.empty() && line.back() == '\n')
        line.pop_back();
    for (auto [mark, kept] :
         {std::pair{"Fatal: ", &last_fatal}, std::pair{"Disconnected: ", &last_disconnect}})
        if (line.compare(0, std::strlen(mark), mark) == 0) *kept = line.substr(std::strlen(mark));
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

const char kUsage[] =
    "usage: sftpdrv [-b FILE] [-hostkeys FILE] [-load SESSION] [options] [[user@]host [port]]\n"
    "Runs the SFTP client's commands (from FILE, or else standard input) and shows\n"
    "the client's log lines. Options of the client: -P port, -l user, -pw password,\n"
    "-i key file, -1, -2, -v. \"help\" lists the commands.\n"
    "Exit status: 0 every command succeeded, 1 a command or the connection failed,\n"
    "2 a bad command line.\n";

constexpr int kUsageError = 2;

[[noreturn]] void usage() {
    std::fputs(kUsage, stderr);
    std::exit(kUsageError);
}

[[noreturn]] void bad_argument(const char* what, const char* arg) {
    std::fprintf(stderr, "sftpdrv: %s \"%s\"\n", what, arg);
    usage();
}

// One line on standard error saying why the driver fails; the first wins.
void say_why(const std::string& text) {
    if (why_given) return;
    why_given = true;
    std::fprintf(stderr, "sftpdrv: %s\n", text.c_str());
    std::fflush(stderr);
}

// The client has logged the fatal text; the driver ends as it would.
void driver_fatal(void*, const char* text) {
    say_why(text);
    fatal_exit_frontend(nullptr, "%s", text);
}

// "open" gave up the connection.
void open_failed() {
    say_why(!last_fatal.empty()        ? last_fatal
            : !last_disconnect.empty() ? last_disconnect
                                       : std::string("unable to connect"));
}

// 1 for success, 0 for failure, -1 to end.
int run_line(const std::string& line) {
    std::vector<std::string> words;
    if (!sftpdrv_split_words(line, &words)) {
        sftpcli_print("vrsftp: unterminated quote in command line\n");
        return 0;
    }
    if (words.empty()) return 1;
    if (words[0] == "help") return sftpdrv_help(words);
    const sftp_cmd_lookup* row = sftp_lookup_command(words[0].c_str());
    if (!row) {
        sftpcli_print("vrsftp: unknown command \"%s\"\n", words[0].c_str());
        return 0;
    }
    sftp_command cmd;
    cmd.words = words;
    int r = row->obey(&cmd);
    if (r < 0 && row->obey == sftp_cmd_open) open_failed();
    return r;
}

} // namespace

int main(int argc, char** argv) {
    g_pfnLogObserver = show;
    frontend_set_fatal_report(driver_fatal);
    cmdline_tooltype = 1;
    if (argc < 2) usage();
    sshcfg* cfg = sftpcli_settings();
    // The session is an SSH one from the start, as connecting makes it, so
    // that the SSH-only options (-pw) apply.
    if (cfg->protocol != PROT_SSH) {
        cfg->protocol = PROT_SSH;
        cfg->port = 22;
    }
    const char* batch = nullptr;
    std::vector<std::string> open_words = {"open"};
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (!std::strcmp(a, "-h") || !std::strcmp(a, "--help")) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (!std::strcmp(a, "-b") && i + 1 < argc) {
            batch = argv[++i];
            continue;
        }
        if (!std::strcmp(a, "-hostkeys") && i + 1 < argc) {
            known_hosts_set_path(argv[++i]);
            continue;
        }
        if (a[0] == '-' && a[1]) {
            char* value = i + 1 < argc ? argv[i + 1] : nullptr;
            // Applying an option may wipe its value (a password).
            std::string kept = value ? value : "";
            int r = cmdline_apply_option(a, value, cfg);
            if (r == -2) bad_argument("option requires an argument:", a);
            if (r == 0) bad_argument("unknown option", a);
            // The loaded session stays; the other options go again over it,
            // but for the password, which the client keeps apart from the
            // settings and needs no second copy of.
            if (std::strcmp(a, "-load") != 0 && std::strcmp(a, "-pw") != 0)
                sftpcli_save_option(0, a, r == 2 ? kept.c_str() : nullptr);
            if (r == 2) ++i;
            continue;
        }
        if (open_words.size() == 3) bad_argument("unexpected argument", a);
        open_words.push_back(a);
    }

    FILE* in = stdin;
    if (batch) {
        in = std::fopen(batch, "r");
        if (!in) bad_argument("unable to open batch file", batch);
    }
    bool interactive = !batch && ::isatty(0);
    bool failed = false, ended = false;
    if (open_words.size() > 1) {
        sftp_command open;
        open.words = open_words;
        int r = sftp_cmd_open(&open);
        if (r <= 0) failed = true;
        if (r < 0) {
            ended = true;
            open_failed();
        } else if (r == 0 && !last_fatal.empty()) {
            say_why(last_fatal); // the SFTP server did not start
        }
    }
    std::string line;
    char buf[4096];
    while (!ended && !(batch && failed)) {
        if (interactive) {
            std::fputs(kPrompt, stdout);
            std::fflush(stdout);
        }
        line.clear();
        bool got = false;
        while (std::fgets(buf, sizeof buf, in)) {
            got = true;
            line += buf;
            if (!line.empty() && line.back() == '\n') break;
        }
        if (!got) break;
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.pop_back();
        if (batch) sftpcli_print("%s%s\n", kPrompt, line.c_str());
        int r = run_line(line);
        if (r == 0) failed = true;
        if (r < 0) ended = true;
    }
    if (sftpcli_connected()) sftpcli_disconnect();
    std::fflush(stdout);
    return failed ? 1 : 0;
}
