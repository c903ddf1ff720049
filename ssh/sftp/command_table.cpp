// The command table, sorted by name: listed flag, short and long help, and
// the handler of each command and alias.
#include "ssh/sftp/client.h"

#include <cstring>

namespace {

const char kChmodHelp[] =
    " <modes> <filename-or-wildcard> [ <filename-or-wildcard>... ]\n"
    "  Changes the file permissions on one or more remote files or\n"
    "  directories. <modes> is an octal number (such as 644) or a\n"
    "  comma-separated list of changes, each of these:\n"
    "    u+r      give the owning user read permission\n"
    "    g-w      take write permission from members of the owning group\n"
    "    o+x      give everyone else execute permission\n"
    "    a=rw     set read and write permission for everyone, and clear execute\n"
    "  u, g, o and a may be combined (ug+w), as may r, w and x (a+rwx).\n"
    "    u+s      set the set-user-ID bit\n"
    "    g+s      set the set-group-ID bit\n"
    "    +t       set the sticky bit\n";

} // namespace

const sftp_cmd_lookup sftp_lookup[] = {
    {"!", 1, "run a local command",
     " <command>\n  Runs a command on the local machine; not available on this device.\n",
     sftp_cmd_null},
    {"bye", 1, "finish your SFTP session", "\n  Ends your SFTP session and quits.\n",
     sftp_cmd_quit},
    {"cd", 1, "change your remote working directory",
     " [ <new working directory> ]\n"
     "  Changes the remote working directory; without an argument it goes back\n"
     "  to the directory the session started in.\n",
     sftp_cmd_cd},
    {"chmod", 1, "change file permissions and modes", kChmodHelp, sftp_cmd_chmod},
    {"close", 1, "finish your SFTP session but do not quit VRSFTP",
     "\n  Ends the SFTP session and stays ready for \"open\".\n", sftp_cmd_close},
    {"del", 1, "delete files on the remote server",
     " <filename-or-wildcard> [ <filename-or-wildcard>... ]\n"
     "  Deletes one or more files on the server.\n",
     sftp_cmd_rm},
    {"delete", 0, "del", nullptr, sftp_cmd_rm},
    {"dir", 1, "list remote files",
     " [ <directory-name> ]/[ <wildcard> ]\n"
     "  Lists the remote working directory, another directory, or the names of\n"
     "  a directory that match a wildcard.\n",
     sftp_cmd_ls},
    {"exit", 1, "bye", nullptr, sftp_cmd_quit},
    {"get", 1, "download a file from the server to your local machine",
     " [ -r ] [ -- ] <filename> [ <local-filename> ]\n"
     "  Downloads a file, under its own name or the local name given. With -r a\n"
     "  directory is downloaded with everything below it.\n",
     sftp_cmd_get},
    {"help", 1, "give help",
     " [ <command> [ <command> ... ] ]\n"
     "  Lists the commands, or describes the ones named.\n",
     sftp_cmd_null},
    {"lcd", 1, "change local working directory",
     " <local-directory-name>\n  Changes the local working directory of this session.\n",
     sftp_cmd_lcd},
    {"lpwd", 1, "print local working directory",
     "\n  Shows the local working directory of this session.\n", sftp_cmd_lpwd},
    {"ls", 1, "dir", nullptr, sftp_cmd_ls},
    {"mget", 1, "download multiple files at once",
     " [ -r ] [ -- ] <filename-or-wildcard> [ <filename-or-wildcard>... ]\n"
     "  Downloads every file named or matched, each under its own name.\n",
     sftp_cmd_mget},
    {"mkdir", 1, "create directories on the remote server",
     " <directory-name> [ <directory-name>... ]\n  Creates directories on the server.\n",
     sftp_cmd_mkdir},
    {"mput", 1, "upload multiple files at once",
     " [ -r ] [ -- ] <filename-or-wildcard> [ <filename-or-wildcard>... ]\n"
     "  Uploads every local file named or matched, each under its own name.\n",
     sftp_cmd_mput},
    {"mv", 1, "move or rename file(s) on the remote server",
     " <source> [ <source>... ] <destination>\n"
     "  Renames a remote file, or moves files into the destination directory;\n"
     "  several sources or a wildcard need a directory as destination.\n",
     sftp_cmd_mv},
    {"open", 1, "connect to a host",
     " [<user>@]<hostname> [<port>]\n  Opens an SFTP session with a server.\n", sftp_cmd_open},
    {"put", 1, "upload a file from your local machine to the server",
     " [ -r ] [ -- ] <filename> [ <remote-filename> ]\n"
     "  Uploads a file, under its own name or the remote name given. With -r a\n"
     "  directory is uploaded with everything below it.\n",
     sftp_cmd_put},
    {"pwd", 1, "print your remote working directory", "\n  Shows the remote working directory.\n",
     sftp_cmd_pwd},
    {"quit", 1, "bye", nullptr, sftp_cmd_quit},
    {"reget", 1, "continue downloading files",
     " [ -r ] [ -- ] <filename> [ <local-filename> ]\n"
     "  Like get, but continues from the end of an existing local file.\n",
     sftp_cmd_reget},
    {"ren", 1, "mv", nullptr, sftp_cmd_mv},
    {"rename", 0, "mv", nullptr, sftp_cmd_mv},
    {"reput", 1, "continue uploading files",
     " [ -r ] [ -- ] <filename> [ <remote-filename> ]\n"
     "  Like put, but continues from the end of an existing remote file.\n",
     sftp_cmd_reput},
    {"rm", 1, "del", nullptr, sftp_cmd_rm},
    {"rmdir", 1, "remove directories on the remote server",
     " <directory-name> [ <directory-name>... ]\n"
     "  Removes empty directories on the server.\n",
     sftp_cmd_rmdir},
};

const int sftp_lookup_count = sizeof sftp_lookup / sizeof *sftp_lookup;

const sftp_cmd_lookup* sftp_lookup_command(const char* name) {
    int low = 0, high = sftp_lookup_count;
    while (low < high) {
        int mid = (low + high) / 2;
        int c = std::strcmp(name, sftp_lookup[mid].name);
        if (!c) return &sftp_lookup[mid];
        if (c < 0)
            high = mid;
        else
            low = mid + 1;
    }
    return nullptr;
}
