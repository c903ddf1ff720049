#include "ssh/settings/settings.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int default_protocol = 0;
int default_port = 0;
int cmdline_tooltype = 0;
int ssh_client_flags = 0;
int loaded_session = 0;
char* cmdline_password = nullptr;

namespace {

const char* const kTtyModes[] = {
    "INTR",   "QUIT",   "ERASE",   "KILL",   "EOF",     "EOL",    "EOL2",   "START",  "STOP",
    "SUSP",   "DSUSP",  "REPRINT", "WERASE", "LNEXT",   "FLUSH",  "SWTCH",  "STATUS", "DISCARD",
    "IGNPAR", "PARMRK", "INPCK",   "ISTRIP", "INLCR",   "IGNCR",  "ICRNL",  "IUCLC",  "IXON",
    "IXANY",  "IXOFF",  "IMAXBEL", "ISIG",   "ICANON",  "XCASE",  "ECHO",   "ECHOE",  "ECHOK",
    "ECHONL", "NOFLSH", "TOSTOP",  "IEXTEN", "ECHOCTL", "ECHOKE", "PENDIN", "OPOST",  "OLCUC",
    "ONLCR",  "OCRNL",  "ONOCR",   "ONLRET", "CS7",     "CS8",    "PARENB", "PARODD"};
static_assert(sizeof kTtyModes / sizeof kTtyModes[0] == 53);

const setting_name_id kCiphers[] = {{"aes", CIPHER_AES},         {"blowfish", CIPHER_BLOWFISH},
                                    {"3des", CIPHER_3DES},       {"WARN", CIPHER_WARN},
                                    {"arcfour", CIPHER_ARCFOUR}, {"des", CIPHER_DES}};
const setting_name_id kKex[] = {{"dh-gex-sha1", KEX_DHGEX},
                                {"dh-group14-sha1", KEX_DHGROUP14},
                                {"dh-group1-sha1", KEX_DHGROUP1},
                                {"WARN", KEX_WARN}};

const char* const kColours[22] = {
    "187,187,187", "255,255,255", "0,0,0",       "85,85,85",   "0,0,0",     "0,255,0",
    "0,0,0",       "85,85,85",    "187,0,0",     "255,85,85",  "0,187,0",   "85,255,85",
    "187,187,0",   "255,255,85",  "0,0,187",     "85,85,255",  "187,0,187", "255,85,255",
    "0,187,187",   "85,255,255",  "187,187,187", "255,255,255"};

// Character classes of 32 characters each, as comma-separated texts.
std::string WordnessDefault(int k) {
    int v[32];
    for (int i = 0; i < 32; ++i) {
        switch (k) {
        case 0:
            v[i] = 0;
            break;
        case 1: {
            static const int w1[32] = {0, 1, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2,
                                       2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 1, 1, 1, 1, 1, 1};
            v[i] = w1[i];
            break;
        }
        case 2:
            v[i] = (i == 0 || (i >= 27 && i <= 30)) ? 1 : 2;
            break;
        case 3:
            v[i] = (i == 0 || i >= 27) ? 1 : 2;
            break;
        case 4:
        case 5:
            v[i] = 1;
            break;
        default:
            v[i] = i == 23 ? 1 : 2;
            break;
        }
    }
    std::string s;
    for (int i = 0; i < 32; ++i)
        s += (i ? "," : "") + std::to_string(v[i]);
    return s;
}

struct Reader {
    HKEY key;
    void str(const char* name, const char* def, char* buf, int size) const {
        if (!registry_read_string(key, name, buf, size))
            setting_platform_default_str(name, def, buf, size);
    }
    int num(const char* name, int def) const { return registry_read_int(key, name, def); }
    void font(const char* name, sshcfg_font* f) const {
        char face[64];
        std::string base(name);
        bool ok = registry_read_string(key, name, face, sizeof face) != nullptr;
        int bold = num((base + "IsBold").c_str(), -1);
        int charset = num((base + "CharSet").c_str(), -1);
        int height = num((base + "Height").c_str(), static_cast<int>(0x80000000u));
        if (!ok || bold == -1 || charset == -1 || height == static_cast<int>(0x80000000u)) {
            setting_platform_default_font(name, f);
            return;
        }
        std::memset(f->name, 0, sizeof f->name);
        std::strcpy(f->name, face);
        f->isbold = bold;
        f->charset = charset;
        f->height = height;
    }
};

// Registry forms of the three-way settings.
int TriFromStored(int v) {
    return v == 0 ? TRI_NO : v == 2 ? TRI_YES : TRI_AUTO;
}
int BugFromStored(int v) {
    return v == 1 ? TRI_NO : v == 2 ? TRI_YES : TRI_AUTO;
}

} // namespace

void settings_load(const char* session, sshcfg* cfg) {
    if (!session || !*session) session = "Default Settings";
    std::string munged(3 * std::strlen(session) + 1, '\0');
    munge_key_name(session, munged.data());
    munged.resize(std::strlen(munged.c_str()));
    HKEY sessions = nullptr, key = nullptr;
    if (RegOpenKeyEx(HKEY_CURRENT_USER, u"Software\\KestrelWorks\\Vireo\\Sessions", 0, KEY_READ,
                     &sessions) == 0) {
        if (RegOpenKeyEx(sessions, ce::AnsiToUtf16(munged).c_str(), 0, KEY_READ, &key) != 0)
            key = nullptr;
        RegCloseKey(sessions);
    }
    Reader r{key};
    cfg->ssh_subsys = 0;
    cfg->remote_cmd_ptr = nullptr;
    cfg->remote_cmd_ptr2 = nullptr;
    cfg->ssh_nc_host[0] = 0;

    r.str("HostName", "", cfg->host, sizeof cfg->host);
    // The tool knows no protocol names, so PortNumber never applies here.
    char prot[10];
    r.str("Protocol", "default", prot, sizeof prot);
    cfg->protocol = default_protocol;
    cfg->port = default_port;
    cfg->addressfamily = r.num("AddressFamily", 0);
    cfg->close_on_exit = TriFromStored(r.num("CloseOnExit", 1));
    cfg->warn_on_close = r.num("WarnOnClose", 1);
    cfg->ping_interval = r.num("PingInterval", 0) * 60 + r.num("PingIntervalSecs", 0);
    cfg->tcp_nodelay = r.num("TCPNoDelay", 1);
    cfg->tcp_keepalives = r.num("TCPKeepalives", 0);
    r.str("ProxyExcludeList", "", cfg->proxy_exclude_list, sizeof cfg->proxy_exclude_list);
    cfg->proxy_dns = TriFromStored(r.num("ProxyDNS", 1));
    cfg->even_proxy_localhost = r.num("ProxyLocalhost", 0);
    cfg->proxy_type = r.num("ProxyMethod", -1);
    if (cfg->proxy_type == -1) {
        int old = r.num("ProxyType", 0);
        if (old == 0)
            cfg->proxy_type = PROXY_NONE;
        else if (old == 1)
            cfg->proxy_type = PROXY_HTTP;
        else if (old == 3)
            cfg->proxy_type = PROXY_TELNET;
        else if (old == 4)
            cfg->proxy_type = 5; // refused when a connection is made
        else
            cfg->proxy_type = r.num("ProxySOCKSVersion", 5) == 5 ? PROXY_SOCKS5 : PROXY_SOCKS4;
    }
    r.str("ProxyHost", "proxy", cfg->proxy_host, sizeof cfg->proxy_host);
    cfg->proxy_port = r.num("ProxyPort", 80);
    r.str("ProxyUsername", "", cfg->proxy_username, sizeof cfg->proxy_username);
    r.str("ProxyPassword", "", cfg->proxy_password, sizeof cfg->proxy_password);
    r.str("ProxyTelnetCommand", "connect %host %port\\n", cfg->proxy_telnet_command,
          sizeof cfg->proxy_telnet_command);
    r.str("RemoteCommand", "", cfg->remote_cmd, sizeof cfg->remote_cmd);
    cfg->nopty = r.num("NoPTY", 0);
    cfg->compression = r.num("Compression", 0);
    setting_read_prefs(key, "KEX",
                       r.num("BugDHGEx2", 0) == 2
                           ? "dh-group14-sha1,dh-group1-sha1,WARN,dh-gex-sha1"
                           : "dh-gex-sha1,dh-group14-sha1,dh-group1-sha1,WARN",
                       kKex, KEX_MAX, cfg->ssh_kexlist);
    cfg->ssh_rekey_time = r.num("RekeyTime", 60);
    r.str("RekeyBytes", "1G", cfg->ssh_rekey_data, sizeof cfg->ssh_rekey_data);
    cfg->tryagent = r.num("TryAgent", 1);
    cfg->agentfwd = r.num("AgentFwd", 0);
    cfg->change_username = r.num("ChangeUsername", 0);
    setting_read_prefs(key, "Cipher", "", kCiphers, CIPHER_MAX, cfg->ssh_cipherlist);
    r.str("PublicKeyFile", "", cfg->keyfile, sizeof cfg->keyfile);
    cfg->sshprot = r.num("SshProt", 2);
    cfg->ssh2_des_cbc = r.num("SSH2DES", 0);
    cfg->ssh_no_userauth = r.num("SshNoAuth", 0);
    cfg->try_tis_auth = r.num("AuthTIS", 0);
    cfg->try_ki_auth = r.num("AuthKI", 1);
    cfg->ssh_no_shell = r.num("SshNoShell", 0);
    r.str("TerminalType", "xterm", cfg->termtype, sizeof cfg->termtype);
    r.str("TerminalSpeed", "38400,38400", cfg->termspeed, sizeof cfg->termspeed);
    {
        std::string modes;
        for (const char* m : kTtyModes)
            modes = modes + m + "=A,";
        setting_read_map(key, "TerminalModes", modes.c_str(), cfg->ttymodes, sizeof cfg->ttymodes);
    }
    setting_read_map(key, "Environment", "", cfg->environmt, sizeof cfg->environmt);
    r.str("UserName", "", cfg->username, sizeof cfg->username);
    r.str("LocalUserName", "", cfg->localusername, sizeof cfg->localusername);
    cfg->rfc_environ = r.num("RFCEnviron", 0);
    cfg->passive_telnet = r.num("PassiveTelnet", 0);
    r.str("SerialLine", "", cfg->serline, sizeof cfg->serline);
    cfg->serspeed = r.num("SerialSpeed", 9600);
    cfg->serdatabits = r.num("SerialDataBits", 8);
    cfg->serstopbits = r.num("SerialStopHalfbits", 2);
    cfg->serparity = r.num("SerialParity", 0);
    cfg->serflow = r.num("SerialFlowControl", 1);
    cfg->bksp_is_delete = r.num("BackspaceIsDelete", 1);
    cfg->rxvt_homeend = r.num("RXVTHomeEnd", 0);
    cfg->funky_type = r.num("LinuxFunctionKeys", 0);
    cfg->no_applic_c = r.num("NoApplicationCursors", 0);
    cfg->no_applic_k = r.num("NoApplicationKeys", 1);
    cfg->no_mouse_rep = r.num("NoMouseReporting", 0);
    cfg->no_remote_resize = r.num("NoRemoteResize", 0);
    cfg->no_alt_screen = r.num("NoAltScreen", 0);
    cfg->no_remote_wintitle = r.num("NoRemoteWinTitle", 0);
    cfg->no_dbackspace = r.num("NoDBackspace", 0);
    cfg->no_remote_charset = r.num("NoRemoteCharset", 0);
    cfg->remote_qtitle_action = r.num("RemoteQTitleAction", r.num("NoRemoteQTitle", 1) ? 1 : 2);
    cfg->app_cursor = r.num("ApplicationCursorKeys", 0);
    cfg->app_keypad = r.num("ApplicationKeypad", 0);
    cfg->nethack_keypad = r.num("NetHackKeypad", 0);
    cfg->telnet_keyboard = r.num("TelnetKey", 0);
    cfg->telnet_newline = r.num("TelnetRet", 1);
    cfg->alt_f4 = r.num("AltF4", 1);
    cfg->alt_space = r.num("AltSpace", 0);
    cfg->alt_only = r.num("AltOnly", 0);
    cfg->localecho = r.num("LocalEcho", 2);
    cfg->localedit = r.num("LocalEdit", 2);
    cfg->alwaysontop = r.num("AlwaysOnTop", 0);
    cfg->fullscreenonaltenter = r.num("FullScreenOnAltEnter", 0);
    cfg->scroll_on_key = r.num("ScrollOnKey", 0);
    cfg->scroll_on_disp = r.num("ScrollOnDisp", 1);
    cfg->erase_to_scrollback = r.num("EraseToScrollback", 1);
    cfg->compose_key = r.num("ComposeKey", 0);
    cfg->ctrlaltkeys = r.num("CtrlAltKeys", 1);
    r.str("WinTitle", "", cfg->wintitle, sizeof cfg->wintitle);
    cfg->savelines = r.num("ScrollbackLines", 200);
    cfg->dec_om = r.num("DECOriginMode", 0);
    cfg->wrap_mode = r.num("AutoWrapMode", 1);
    cfg->lfhascr = r.num("LFImpliesCR", 0);
    cfg->cursor_type = r.num("CurType", 0);
    cfg->blink_cur = r.num("BlinkCur", 0);
    cfg->beep = r.num("Beep", 1);
    cfg->beep_ind = r.num("BeepInd", 0);
    cfg->bellovl = r.num("BellOverload", 1);
    cfg->bellovl_n = r.num("BellOverloadN", 5);
    cfg->bellovl_t = r.num("BellOverloadT", 2000);
    cfg->bellovl_s = r.num("BellOverloadS", 5000);
    r.str("BellWaveFile", "", cfg->bell_wavefile, sizeof cfg->bell_wavefile);
    cfg->scrollbar = r.num("ScrollBar", 1);
    cfg->scrollbar_in_fullscreen = r.num("ScrollBarFullScreen", 0);
    cfg->resize_action = r.num("LockSize", 0);
    cfg->bce = r.num("BCE", 1);
    cfg->blinktext = r.num("BlinkText", 0);
    cfg->win_name_always = r.num("WinNameAlways", 1);
    cfg->width = r.num("TermWidth", 80);
    cfg->height = r.num("TermHeight", 24);
    r.font("Font", &cfg->font);
    cfg->font_quality = r.num("FontQuality", 0);
    r.str("LogFileName", "vireo.log", cfg->logfilename, sizeof cfg->logfilename);
    cfg->logtype = r.num("LogType", 0);
    cfg->logxfovr = r.num("LogFileClash", -1);
    cfg->logflush = r.num("LogFlush", 1);
    cfg->logomitpass = r.num("SSHLogOmitPasswords", 1);
    cfg->logomitdata = r.num("SSHLogOmitData", 0);
    cfg->hide_mouseptr = r.num("HideMousePtr", 0);
    cfg->sunken_edge = r.num("SunkenEdge", 0);
    cfg->window_border = r.num("WindowBorder", 1);
    r.str("Answerback", "Vireo", cfg->answerback, sizeof cfg->answerback);
    r.str("Printer", "", cfg->printer, sizeof cfg->printer);
    cfg->arabicshaping = r.num("DisableArabicShaping", 0);
    cfg->bidi = r.num("DisableBidi", 0);
    cfg->ansi_colour = r.num("ANSIColour", 1);
    cfg->xterm_256_colour = r.num("Xterm256Colour", 1);
    cfg->system_colour = r.num("UseSystemColours", 0);
    cfg->try_palette = r.num("TryPalette", 0);
    cfg->bold_colour = r.num("BoldAsColour", 1);
    for (int i = 0; i < 22; ++i) {
        char name[16], text[30];
        std::snprintf(name, sizeof name, "Colour%d", i);
        r.str(name, kColours[i], text, sizeof text);
        int c0, c1, c2;
        if (std::sscanf(text, "%d,%d,%d", &c0, &c1, &c2) == 3) {
            cfg->colours[i][0] = static_cast<unsigned char>(c0);
            cfg->colours[i][1] = static_cast<unsigned char>(c1);
            cfg->colours[i][2] = static_cast<unsigned char>(c2);
        }
    }
    cfg->mouse_is_xterm = r.num("MouseIsXterm", 0);
    cfg->rect_select = r.num("RectSelect", 0);
    cfg->rawcnp = r.num("RawCNP", 0);
    cfg->rtf_paste = r.num("PasteRTF", 0);
    cfg->mouse_override = r.num("MouseOverride", 1);
    for (int k = 0; k < 8; ++k) {
        char name[16], text[256];
        std::snprintf(name, sizeof name, "Wordness%d", k);
        r.str(name, WordnessDefault(k).c_str(), text, sizeof text);
        const char* p = text;
        for (int j = 0; j < 32; ++j) {
            cfg->wordness[32 * k + j] = static_cast<short>(std::atoi(p));
            while (*p && *p != ',')
                ++p;
            if (*p == ',') ++p;
        }
    }
    cfg->vtmode = r.num("FontVTMode", 4);
    r.str("LineCodePage", "UTF-8", cfg->line_codepage, sizeof cfg->line_codepage);
    cfg->cjk_ambig_wide = r.num("CJKAmbigWide", 0);
    cfg->utf8_override = r.num("UTF8Override", 1);
    cfg->xlat_capslockcyr = r.num("CapsLockCyr", 0);
    cfg->x11_forward = r.num("X11Forward", 0);
    r.str("X11Display", "", cfg->x11_display, sizeof cfg->x11_display);
    cfg->x11_auth = r.num("X11AuthType", 1);
    cfg->lport_acceptall = r.num("LocalPortAcceptAll", 0);
    cfg->rport_acceptall = r.num("RemotePortAcceptAll", 0);
    setting_read_map(key, "PortForwardings", "", cfg->portfwd, sizeof cfg->portfwd);
    cfg->sshbug_ignore1 = BugFromStored(r.num("BugIgnore1", 0));
    cfg->sshbug_plainpw1 = BugFromStored(r.num("BugPlainPW1", 0));
    cfg->sshbug_rsa1 = BugFromStored(r.num("BugRSA1", 0));
    {
        int hmac = r.num("BugHMAC2", 0);
        if (hmac == 0 && r.num("BuggyMAC", 0) == 1) hmac = 2;
        cfg->sshbug_hmac2 = BugFromStored(hmac);
    }
    cfg->sshbug_derivekey2 = BugFromStored(r.num("BugDeriveKey2", 0));
    cfg->sshbug_rsapad2 = BugFromStored(r.num("BugRSAPad2", 0));
    cfg->sshbug_pksessid2 = BugFromStored(r.num("BugPKSessID2", 0));
    cfg->sshbug_rekey2 = BugFromStored(r.num("BugRekey2", 0));
    cfg->stamp_utmp = r.num("StampUtmp", 1);
    cfg->login_shell = r.num("LoginShell", 1);
    cfg->scrollbar_on_left = r.num("ScrollbarOnLeft", 0);
    cfg->shadowbold = r.num("ShadowBold", 0);
    r.font("BoldFont", &cfg->boldfont);
    r.font("WideFont", &cfg->widefont);
    r.font("WideBoldFont", &cfg->wideboldfont);
    cfg->shadowboldoffset = r.num("ShadowBoldOffset", 1);
    if (key) RegCloseKey(key);
}
