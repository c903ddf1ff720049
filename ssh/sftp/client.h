// The SFTP client: its connection, remote directories, remote path rules,
// wildcards, the command table and the commands.
#pragma once

#include "ssh/settings/settings.h"
#include "ssh/sftp/sftp.h"

#include <string>
#include <vector>

// The settings record of the session; holds the "Default Settings" session
// from its first use on.
sshcfg* sftpcli_settings();
// Options of the command line, kept to be applied again over a session that
// sftpcli_connect loads: list 0 first, then list 1.
void sftpcli_save_option(int list, const char* option, const char* value);
void sftpcli_clear_saved_options();

// 0 on success, 1 on failure.
int sftpcli_connect(const char* host, int port);
int sftpcli_init();
void sftpcli_disconnect();
bool sftpcli_connected();
// Prints the not-connected text and gives false when there is no session.
bool sftpcli_check_connected();

const char* sftpcli_pwd();
const char* sftpcli_homedir();
void sftpcli_set_pwd(const char* path);
void sftpcli_forget_directories();

// The absolute, server-resolved form of a remote path (a new text).
char* sftpcli_canonify(const char* name);
// The part after the last "/" (for local names also ":" and "\").
const char* sftpcli_basename(const char* name, int local);
// True for a name a server must not hand us as a plain entry name:
// holding "/", "\" or ":", or made only of dots.
bool sftpcli_dangerous_name(const char* name);
// A remote directory entry name printed as skipped when it is dangerous.
bool sftpcli_skip_entry(const char* name);
// A directory from its attributes.
bool sftpcli_attrs_is_dir(const sftp_attrs& attrs);

// One-level wildcards over remote names.
struct sftp_wildcard;
sftp_wildcard* sftpcli_wildcard_begin(const char* name);
char* sftpcli_wildcard_next(sftp_wildcard* swcm);
void sftpcli_wildcard_end(sftp_wildcard* swcm);
int sftpcli_for_each_match(const char* name, int (*action)(void* ctx, char* fname), void* ctx);
// Splits a name at its last "/" into directory and wildcard when its last
// component holds one; false (with the text printed) for wildcards above it.
bool sftpcli_split_wildcard(const char* name, std::string* dir, std::string* wildcard,
                            bool* is_wildcard);

// A local name resolved against the emulated local working directory.
std::string sftpcli_local_name(const char* name);

// 1 when the file or tree was transferred; 0 when it could not start or an
// error was met on the way.
int sftpcli_get_file(const char* fname, const char* outfname, int recurse, int restart);
int sftpcli_put_file(const char* fname, const char* outfname, int recurse, int restart);

// The words of one command line; word 0 is the command name.
struct sftp_command {
    std::vector<std::string> words;
};
using sftp_cmd_fn = int (*)(sftp_command* cmd);

struct sftp_cmd_lookup {
    const char* name;
    int listed;
    const char* shorthelp;
    const char* longhelp; // none for an alias, whose short help names its command
    sftp_cmd_fn obey;
};
extern const sftp_cmd_lookup sftp_lookup[];
extern const int sftp_lookup_count;
// The row of a command name, or none.
const sftp_cmd_lookup* sftp_lookup_command(const char* name);

int sftp_cmd_null(sftp_command* cmd);
int sftp_cmd_quit(sftp_command* cmd);
int sftp_cmd_close(sftp_command* cmd);
int sftp_cmd_ls(sftp_command* cmd);
int sftp_cmd_cd(sftp_command* cmd);
int sftp_cmd_pwd(sftp_command* cmd);
int sftp_cmd_get(sftp_command* cmd);
int sftp_cmd_mget(sftp_command* cmd);
int sftp_cmd_reget(sftp_command* cmd);
int sftp_cmd_put(sftp_command* cmd);
int sftp_cmd_mput(sftp_command* cmd);
int sftp_cmd_reput(sftp_command* cmd);
int sftp_cmd_mkdir(sftp_command* cmd);
int sftp_cmd_rmdir(sftp_command* cmd);
int sftp_cmd_rm(sftp_command* cmd);
int sftp_cmd_mv(sftp_command* cmd);
int sftp_cmd_chmod(sftp_command* cmd);
int sftp_cmd_open(sftp_command* cmd);
int sftp_cmd_lcd(sftp_command* cmd);
int sftp_cmd_lpwd(sftp_command* cmd);

// The clear and set masks of a chmod mode; false after printing why not.
bool sftpcli_parse_mode(const char* mode, uint32_t* clear, uint32_t* set);
