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
// stops at its first failing command.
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
#include <vector>

namespace {

const char kPrompt[] = "vrsftp> ";

void show(LPCWSTR, LPCWSTR text) {
    std::string line = ce::Utf16ToAnsi(text);
    while (!line.empty() && line.back() == '\n')
        line.pop_back();
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

[[noreturn]] void usage() {
    std::fprintf(stderr, "usage: sftpdrv [-b FILE] [-hostkeys FILE] [-load SESSION] [options] "
                         "[[user@]host [port]]\n");
    std::exit(1);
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
    return row->obey(&cmd);
}

} // namespace

int main(int argc, char** argv) {
    g_pfnLogObserver = show;
    cmdline_tooltype = 1;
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
            if (r == -2) cmdline_error("option \"%s\" requires an argument", a);
            if (r == 0) cmdline_error("unknown option \"%s\"", a);
            // The loaded session stays; the other options go again over it,
            // but for the password, which the client keeps apart from the
            // settings and needs no second copy of.
            if (std::strcmp(a, "-load") != 0 && std::strcmp(a, "-pw") != 0)
                sftpcli_save_option(0, a, r == 2 ? kept.c_str() : nullptr);
            if (r == 2) ++i;
            continue;
        }
        if (open_words.size() == 3) usage();
        open_words.push_back(a);
    }

    FILE* in = stdin;
    if (batch) {
        in = std::fopen(batch, "r");
        if (!in) cmdline_error("unable to open batch file \"%s\"", batch);
    }
    bool interactive = !batch && ::isatty(0);
    bool failed = false, ended = false;
    if (open_words.size() > 1) {
        sftp_command open;
        open.words = open_words;
        int r = sftp_cmd_open(&open);
        if (r <= 0) failed = true;
        if (r < 0) ended = true;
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
