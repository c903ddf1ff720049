// The settings record of one SSH connection, loaded from a saved session in
// the current user's registry and changed by command-line options.
#pragma once

#include "ce/ce.h"

#include <cstdint>
#include <span>

struct sshcfg_font {
    char name[64];
    int isbold;
    int height;
    int charset;
};

// Three-way settings.
enum { TRI_YES = 0, TRI_NO = 1, TRI_AUTO = 2 };

// Protocols.
enum { PROT_RAW = 0, PROT_TELNET = 1, PROT_RLOGIN = 2, PROT_SSH = 3 };

// Proxy methods.
enum { PROXY_NONE = 0, PROXY_SOCKS4 = 1, PROXY_SOCKS5 = 2, PROXY_HTTP = 3, PROXY_TELNET = 4 };

// Cipher and key-exchange preference ids.
enum {
    CIPHER_WARN = 0,
    CIPHER_3DES = 1,
    CIPHER_BLOWFISH = 2,
    CIPHER_AES = 3,
    CIPHER_DES = 4,
    CIPHER_ARCFOUR = 5,
    CIPHER_MAX = 6
};
enum { KEX_WARN = 0, KEX_DHGROUP1 = 1, KEX_DHGROUP14 = 2, KEX_DHGEX = 3, KEX_MAX = 4 };

struct sshcfg {
    char host[512];
    int port;
    int protocol;
    int addressfamily;
    int close_on_exit;
    int warn_on_close;
    int ping_interval; // seconds
    int tcp_nodelay;
    int tcp_keepalives;
    char proxy_exclude_list[512];
    int proxy_dns;
    int even_proxy_localhost;
    int proxy_type;
    char proxy_host[512];
    int proxy_port;
    char proxy_username[128];
    char proxy_password[128];
    char proxy_telnet_command[512];
    char remote_cmd[512];
    char* remote_cmd_ptr;  // whole-file command text of -m
    char* remote_cmd_ptr2; // fallback command
    int nopty;
    int compression;
    int ssh_kexlist[KEX_MAX];
    int ssh_rekey_time; // minutes
    char ssh_rekey_data[16];
    int tryagent;
    int agentfwd;
    int change_username;
    int ssh_cipherlist[CIPHER_MAX];
    char keyfile[MAX_PATH];
    int sshprot;
    int ssh2_des_cbc;
    int ssh_no_userauth;
    int try_tis_auth;
    int try_ki_auth;
    int ssh_subsys;
    int ssh_subsys2;
    int ssh_no_shell;
    char ssh_nc_host[512];
    int ssh_nc_port;
    char termtype[32];
    char termspeed[32];
    char ttymodes[768];
    char environmt[1024];
    char username[100];
    char localusername[100];
    int rfc_environ;
    int passive_telnet;
    char serline[256];
    int serspeed, serdatabits, serstopbits, serparity, serflow;
    int bksp_is_delete, rxvt_homeend, funky_type, no_applic_c, no_applic_k, no_mouse_rep,
        no_remote_resize, no_alt_screen, no_remote_wintitle, no_dbackspace, no_remote_charset,
        remote_qtitle_action, app_cursor, app_keypad, nethack_keypad, telnet_keyboard,
        telnet_newline, alt_f4, alt_space, alt_only, localecho, localedit, alwaysontop,
        fullscreenonaltenter, scroll_on_key, scroll_on_disp, erase_to_scrollback, compose_key,
        ctrlaltkeys;
    char wintitle[256];
    int savelines, dec_om, wrap_mode, lfhascr, cursor_type, blink_cur, beep, beep_ind, bellovl,
        bellovl_n, bellovl_t, bellovl_s;
    char bell_wavefile[MAX_PATH];
    int scrollbar, scrollbar_in_fullscreen, resize_action, bce, blinktext, win_name_always, width,
        height;
    sshcfg_font font;
    int font_quality;
    char logfilename[MAX_PATH];
    int logtype, logxfovr, logflush, logomitpass, logomitdata;
    int hide_mouseptr, sunken_edge, window_border;
    char answerback[256];
    char printer[128];
    int arabicshaping, bidi, ansi_colour, xterm_256_colour, system_colour, try_palette, bold_colour;
    unsigned char colours[22][3];
    int mouse_is_xterm, rect_select, rawcnp, rtf_paste, mouse_override;
    short wordness[256];
    int vtmode;
    char line_codepage[128];
    int cjk_ambig_wide, utf8_override, xlat_capslockcyr;
    int x11_forward;
    char x11_display[128];
    int x11_auth;
    int lport_acceptall, rport_acceptall;
    char portfwd[1024];
    int sshbug_ignore1, sshbug_plainpw1, sshbug_rsa1, sshbug_hmac2, sshbug_derivekey2,
        sshbug_rsapad2, sshbug_pksessid2, sshbug_rekey2;
    int sshbug_dhgex2; // forced on also selects the group-exchange request of old servers
    int stamp_utmp, login_shell, scrollbar_on_left, shadowbold;
    sshcfg_font boldfont, widefont, wideboldfont;
    int shadowboldoffset;
};

// Process-wide values beside the record.
extern int default_protocol;
extern int default_port;
extern int cmdline_tooltype; // bit 1 file-transfer tool, bit 2 non-network tool
extern int ssh_client_flags; // bit 1: verbose (-v)
extern int loaded_session;
extern char* cmdline_password;
enum { FLAG_VERBOSE = 1 };

void settings_load(const char* session, sshcfg* cfg);

// The settings read straight into the record, each under its registry name
// with the value a missing or wrongly typed one gives (for a text, the
// platform's own default comes first: setting_platform_default_str).
struct setting_int {
    const char* name;
    int def;
    int sshcfg::*field;
};
struct setting_str {
    const char* name;
    const char* def;
    std::span<char> (*field)(sshcfg& cfg);
};
std::span<const setting_int> setting_int_table();
std::span<const setting_str> setting_str_table();
char* registry_read_string(HKEY key, const char* name, char* buffer, int size);
int registry_read_int(HKEY key, const char* name, int def);
void setting_platform_default_str(const char* name, const char* def, char* buffer, int size);
void setting_platform_default_font(const char* name, sshcfg_font* font);

struct setting_name_id {
    const char* name;
    int id;
};
void setting_read_map(HKEY key, const char* name, const char* def, char* buffer, int size);
void setting_read_prefs(HKEY key, const char* name, const char* def, const setting_name_id* table,
                        int count, int* out);
// out must hold 3 x strlen(name) + 1 bytes.
void munge_key_name(const char* name, char* out);

// Results: 0 not an option of this set, 1 used alone, 2 used with its value,
// -2 a value is needed and none was given.
int cmdline_apply_option(const char* option, char* value, sshcfg* cfg);
int cmdline_option_unavailable(int mask, const char* option);
[[noreturn]] void cmdline_error(const char* format, ...) __attribute__((format(printf, 1, 2)));
