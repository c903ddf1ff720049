#include "ssh/settings/settings.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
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
// GCC 12 at -O3 reports a false overlap inside std::string's operator+.
#ifndef __clang__
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
        s += (i ? "," : "") + std::to_string(v[i]);
#ifndef __clang__
#pragma GCC diagnostic pop
#endif
    return s;
}

// The settings read as they stand; those with rules of their own are read in
// settings_load.
template <auto Member> std::span<char> Text(sshcfg& cfg) {
    return cfg.*Member;
}

const setting_int kInts[] = {
    {"AddressFamily", 0, &sshcfg::addressfamily},
    {"WarnOnClose", 1, &sshcfg::warn_on_close},
    {"TCPNoDelay", 1, &sshcfg::tcp_nodelay},
    {"TCPKeepalives", 0, &sshcfg::tcp_keepalives},
    {"ProxyLocalhost", 0, &sshcfg::even_proxy_localhost},
    {"ProxyPort", 80, &sshcfg::proxy_port},
    {"NoPTY", 0, &sshcfg::nopty},
    {"Compression", 0, &sshcfg::compression},
    {"RekeyTime", 60, &sshcfg::ssh_rekey_time},
    {"TryAgent", 1, &sshcfg::tryagent},
    {"AgentFwd", 0, &sshcfg::agentfwd},
    {"ChangeUsername", 0, &sshcfg::change_username},
    {"SshProt", 2, &sshcfg::sshprot},
    {"SSH2DES", 0, &sshcfg::ssh2_des_cbc},
    {"SshNoAuth", 0, &sshcfg::ssh_no_userauth},
    {"AuthTIS", 0, &sshcfg::try_tis_auth},
    {"AuthKI", 1, &sshcfg::try_ki_auth},
    {"SshNoShell", 0, &sshcfg::ssh_no_shell},
    {"RFCEnviron", 0, &sshcfg::rfc_environ},
    {"PassiveTelnet", 0, &sshcfg::passive_telnet},
    {"SerialSpeed", 9600, &sshcfg::serspeed},
    {"SerialDataBits", 8, &sshcfg::serdatabits},
    {"SerialStopHalfbits", 2, &sshcfg::serstopbits},
    {"SerialParity", 0, &sshcfg::serparity},
    {"SerialFlowControl", 1, &sshcfg::serflow},
    {"BackspaceIsDelete", 1, &sshcfg::bksp_is_delete},
    {"RXVTHomeEnd", 0, &sshcfg::rxvt_homeend},
    {"LinuxFunctionKeys", 0, &sshcfg::funky_type},
    {"NoApplicationCursors", 0, &sshcfg::no_applic_c},
    {"NoApplicationKeys", 1, &sshcfg::no_applic_k},
    {"NoMouseReporting", 0, &sshcfg::no_mouse_rep},
    {"NoRemoteResize", 0, &sshcfg::no_remote_resize},
    {"NoAltScreen", 0, &sshcfg::no_alt_screen},
    {"NoRemoteWinTitle", 0, &sshcfg::no_remote_wintitle},
    {"NoDBackspace", 0, &sshcfg::no_dbackspace},
    {"NoRemoteCharset", 0, &sshcfg::no_remote_charset},
    {"ApplicationCursorKeys", 0, &sshcfg::app_cursor},
    {"ApplicationKeypad", 0, &sshcfg::app_keypad},
    {"NetHackKeypad", 0, &sshcfg::nethack_keypad},
    {"TelnetKey", 0, &sshcfg::telnet_keyboard},
    {"TelnetRet", 1, &sshcfg::telnet_newline},
    {"AltF4", 1, &sshcfg::alt_f4},
    {"AltSpace", 0, &sshcfg::alt_space},
    {"AltOnly", 0, &sshcfg::alt_only},
    {"LocalEcho", 2, &sshcfg::localecho},
    {"LocalEdit", 2, &sshcfg::localedit},
    {"AlwaysOnTop", 0, &sshcfg::alwaysontop},
    {"FullScreenOnAltEnter", 0, &sshcfg::fullscreenonaltenter},
    {"ScrollOnKey", 0, &sshcfg::scroll_on_key},
    {"ScrollOnDisp", 1, &sshcfg::scroll_on_disp},
    {"EraseToScrollback", 1, &sshcfg::erase_to_scrollback},
    {"ComposeKey", 0, &sshcfg::compose_key},
    {"CtrlAltKeys", 1, &sshcfg::ctrlaltkeys},
    {"ScrollbackLines", 200, &sshcfg::savelines},
    {"DECOriginMode", 0, &sshcfg::dec_om},
    {"AutoWrapMode", 1, &sshcfg::wrap_mode},
    {"LFImpliesCR", 0, &sshcfg::lfhascr},
    {"CurType", 0, &sshcfg::cursor_type},
    {"BlinkCur", 0, &sshcfg::blink_cur},
    {"Beep", 1, &sshcfg::beep},
    {"BeepInd", 0, &sshcfg::beep_ind},
    {"BellOverload", 1, &sshcfg::bellovl},
    {"BellOverloadN", 5, &sshcfg::bellovl_n},
    {"BellOverloadT", 2000, &sshcfg::bellovl_t},
    {"BellOverloadS", 5000, &sshcfg::bellovl_s},
    {"ScrollBar", 1, &sshcfg::scrollbar},
    {"ScrollBarFullScreen", 0, &sshcfg::scrollbar_in_fullscreen},
    {"LockSize", 0, &sshcfg::resize_action},
    {"BCE", 1, &sshcfg::bce},
    {"BlinkText", 0, &sshcfg::blinktext},
    {"WinNameAlways", 1, &sshcfg::win_name_always},
    {"TermWidth", 80, &sshcfg::width},
    {"TermHeight", 24, &sshcfg::height},
    {"FontQuality", 0, &sshcfg::font_quality},
    {"LogType", 0, &sshcfg::logtype},
    {"LogFileClash", -1, &sshcfg::logxfovr},
    {"LogFlush", 1, &sshcfg::logflush},
    {"SSHLogOmitPasswords", 1, &sshcfg::logomitpass},
    {"SSHLogOmitData", 0, &sshcfg::logomitdata},
    {"HideMousePtr", 0, &sshcfg::hide_mouseptr},
    {"SunkenEdge", 0, &sshcfg::sunken_edge},
    {"WindowBorder", 1, &sshcfg::window_border},
    {"DisableArabicShaping", 0, &sshcfg::arabicshaping},
    {"DisableBidi", 0, &sshcfg::bidi},
    {"ANSIColour", 1, &sshcfg::ansi_colour},
    {"Xterm256Colour", 1, &sshcfg::xterm_256_colour},
    {"UseSystemColours", 0, &sshcfg::system_colour},
    {"TryPalette", 0, &sshcfg::try_palette},
    {"BoldAsColour", 1, &sshcfg::bold_colour},
    {"MouseIsXterm", 0, &sshcfg::mouse_is_xterm},
    {"RectSelect", 0, &sshcfg::rect_select},
    {"RawCNP", 0, &sshcfg::rawcnp},
    {"PasteRTF", 0, &sshcfg::rtf_paste},
    {"MouseOverride", 1, &sshcfg::mouse_override},
    {"FontVTMode", 4, &sshcfg::vtmode},
    {"CJKAmbigWide", 0, &sshcfg::cjk_ambig_wide},
    {"UTF8Override", 1, &sshcfg::utf8_override},
    {"CapsLockCyr", 0, &sshcfg::xlat_capslockcyr},
    {"X11Forward", 0, &sshcfg::x11_forward},
    {"X11AuthType", 1, &sshcfg::x11_auth},
    {"LocalPortAcceptAll", 0, &sshcfg::lport_acceptall},
    {"RemotePortAcceptAll", 0, &sshcfg::rport_acceptall},
    {"StampUtmp", 1, &sshcfg::stamp_utmp},
    {"LoginShell", 1, &sshcfg::login_shell},
    {"ScrollbarOnLeft", 0, &sshcfg::scrollbar_on_left},
    {"ShadowBold", 0, &sshcfg::shadowbold},
    {"ShadowBoldOffset", 1, &sshcfg::shadowboldoffset},
};

const setting_str kStrs[] = {
    {"HostName", "", Text<&sshcfg::host>},
    {"ProxyExcludeList", "", Text<&sshcfg::proxy_exclude_list>},
    {"ProxyHost", "proxy", Text<&sshcfg::proxy_host>},
    {"ProxyUsername", "", Text<&sshcfg::proxy_username>},
    {"ProxyPassword", "", Text<&sshcfg::proxy_password>},
    {"ProxyTelnetCommand", "connect %host %port\\n", Text<&sshcfg::proxy_telnet_command>},
    {"RemoteCommand", "", Text<&sshcfg::remote_cmd>},
    {"RekeyBytes", "1G", Text<&sshcfg::ssh_rekey_data>},
    {"PublicKeyFile", "", Text<&sshcfg::keyfile>},
    {"TerminalType", "xterm", Text<&sshcfg::termtype>},
    {"TerminalSpeed", "38400,38400", Text<&sshcfg::termspeed>},
    {"UserName", "", Text<&sshcfg::username>},
    {"LocalUserName", "", Text<&sshcfg::localusername>},
    {"SerialLine", "", Text<&sshcfg::serline>},
    {"WinTitle", "", Text<&sshcfg::wintitle>},
    {"BellWaveFile", "", Text<&sshcfg::bell_wavefile>},
    {"LogFileName", "vireo.log", Text<&sshcfg::logfilename>},
    {"Answerback", "Vireo", Text<&sshcfg::answerback>},
    {"Printer", "", Text<&sshcfg::printer>},
    {"LineCodePage", "UTF-8", Text<&sshcfg::line_codepage>},
    {"X11Display", "", Text<&sshcfg::x11_display>},
};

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

std::span<const setting_int> setting_int_table() {
    return kInts;
}

std::span<const setting_str> setting_str_table() {
    return kStrs;
}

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

    for (const setting_int& s : kInts)
        cfg->*s.field = r.num(s.name, s.def);
    for (const setting_str& s : kStrs) {
        std::span<char> buffer = s.field(*cfg);
        r.str(s.name, s.def, buffer.data(), static_cast<int>(buffer.size()));
    }
    // The tool knows no protocol names, so PortNumber never applies here.
    char prot[10];
    r.str("Protocol", "default", prot, sizeof prot);
    cfg->protocol = default_protocol;
    cfg->port = default_port;
    cfg->close_on_exit = TriFromStored(r.num("CloseOnExit", 1));
    cfg->ping_interval = r.num("PingInterval", 0) * 60 + r.num("PingIntervalSecs", 0);
    cfg->proxy_dns = TriFromStored(r.num("ProxyDNS", 1));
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
    setting_read_prefs(key, "KEX",
                       r.num("BugDHGEx2", 0) == 2
                           ? "dh-group14-sha1,dh-group1-sha1,WARN,dh-gex-sha1"
                           : "dh-gex-sha1,dh-group14-sha1,dh-group1-sha1,WARN",
                       kKex, KEX_MAX, cfg->ssh_kexlist);
    setting_read_prefs(key, "Cipher", "", kCiphers, CIPHER_MAX, cfg->ssh_cipherlist);
    {
        std::string modes;
        for (const char* m : kTtyModes)
            modes = modes + m + "=A,";
        setting_read_map(key, "TerminalModes", modes.c_str(), cfg->ttymodes, sizeof cfg->ttymodes);
    }
    setting_read_map(key, "Environment", "", cfg->environmt, sizeof cfg->environmt);
    cfg->remote_qtitle_action = r.num("RemoteQTitleAction", r.num("NoRemoteQTitle", 1) ? 1 : 2);
    r.font("Font", &cfg->font);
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
    cfg->sshbug_dhgex2 = BugFromStored(r.num("BugDHGEx2", 0));
    r.font("BoldFont", &cfg->boldfont);
    r.font("WideFont", &cfg->widefont);
    r.font("WideBoldFont", &cfg->wideboldfont);
    if (key) RegCloseKey(key);
}
