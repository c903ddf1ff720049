// The sftp driver's tokeniser and its "help" command.
#include "tools/sftpdrv/command_line.h"

#include "ssh/frontend/frontend.h"
#include "ssh/sftp/client.h"

#include <cstring>

bool sftpdrv_split_words(const std::string& line, std::vector<std::string>* words) {
    words->clear();
    size_t i = 0, n = line.size();
    for (;;) {
        while (i < n && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        if (i >= n) return true;
        std::string word;
        bool quoted = false;
        for (; i < n; ++i) {
            char ch = line[i];
            if (ch == '"') {
                if (quoted && i + 1 < n && line[i + 1] == '"') {
                    word += '"';
                    ++i;
                } else {
                    quoted = !quoted;
                }
            } else if (!quoted && (ch == ' ' || ch == '\t')) {
                break;
            } else {
                word += ch;
            }
        }
        words->push_back(word);
        if (quoted) return false;
    }
}

int sftpdrv_help(const std::vector<std::string>& words) {
    if (words.size() < 2) {
        sftpcli_print("\n");
        for (int i = 0; i < sftp_lookup_count; ++i) {
            const sftp_cmd_lookup& row = sftp_lookup[i];
            if (!row.listed) continue;
            if (row.longhelp)
                sftpcli_print("%-8s%s\n", row.name, row.shorthelp);
            else
                sftpcli_print("%-8sthe same as \"%s\"\n", row.name, row.shorthelp);
        }
        return 1;
    }
    int ok = 1;
    for (size_t w = 1; w < words.size(); ++w) {
        const sftp_cmd_lookup* row = sftp_lookup_command(words[w].c_str());
        if (!row) {
            sftpcli_print("help: %s: command not found\n", words[w].c_str());
            ok = 0;
            continue;
        }
        const sftp_cmd_lookup* target = row;
        if (!row->longhelp) {
            sftpcli_print("\"%s\" is an alias for \"%s\"\n", row->name, row->shorthelp);
            target = sftp_lookup_command(row->shorthelp);
            if (!target || !target->longhelp) continue;
        }
        sftpcli_print("%s%s", target->name, target->longhelp);
    }
    return ok;
}
