// Session settings from the current user's registry, and the command-line options.
#include "ssh/settings/settings.h"

#include "ce/testing/fresh_device.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

const char16_t* kSessions = u"Software\\KestrelWorks\\Vireo\\Sessions";

struct Session {
    HKEY key = nullptr;
    explicit Session(const char16_t* munged) {
        std::u16string path = std::u16string(kSessions) + u"\\" + munged;
        DWORD disp;
        EXPECT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                 nullptr, &key, &disp),
                  0);
    }
    ~Session() { RegCloseKey(key); }
    void Str(const char* name, const std::string& value) {
        std::u16string w = ce::AnsiToUtf16(value);
        RegSetValueEx(key, ce::AnsiToUtf16(name).c_str(), 0, REG_SZ,
                      reinterpret_cast<const BYTE*>(w.c_str()),
                      static_cast<DWORD>((w.size() + 1) * 2));
    }
    void Int(const char* name, DWORD value) {
        RegSetValueEx(key, ce::AnsiToUtf16(name).c_str(), 0, REG_DWORD,
                      reinterpret_cast<const BYTE*>(&value), 4);
    }
};

std::unique_ptr<sshcfg> Load(const char* name) {
    auto cfg = std::make_unique<sshcfg>();
    std::memset(cfg.get(), 0, sizeof(sshcfg));
    settings_load(name, cfg.get());
    return cfg;
}

// Entries of a list text: "name\tvalue" each.
std::vector<std::string> Entries(const char* list) {
    std::vector<std::string> out;
    for (const char* p = list; *p; p += std::strlen(p) + 1)
        out.emplace_back(p);
    return out;
}

// The text a missing or wrongly typed setting gives.
std::string DefaultText(const setting_str& s) {
    char text[1024];
    setting_platform_default_str(s.name, s.def, text, sizeof text);
    return text;
}

void ExpectDefaults(sshcfg& c) {
    for (const setting_int& s : setting_int_table())
        EXPECT_EQ(c.*s.field, s.def) << s.name;
    for (const setting_str& s : setting_str_table())
        EXPECT_EQ(std::string(s.field(c).data()), DefaultText(s)) << s.name;
    // The defaults a session starts from.
    EXPECT_EQ(c.proxy_port, 80);
    EXPECT_EQ(c.ssh_rekey_time, 60);
    EXPECT_EQ(c.sshprot, 2);
    EXPECT_EQ(c.serspeed, 9600);
    EXPECT_EQ(c.serdatabits, 8);
    EXPECT_EQ(c.serstopbits, 2);
    EXPECT_EQ(c.serflow, 1);
    EXPECT_EQ(c.localecho, 2);
    EXPECT_EQ(c.localedit, 2);
    EXPECT_EQ(c.savelines, 200);
    EXPECT_EQ(c.bellovl_n, 5);
    EXPECT_EQ(c.bellovl_t, 2000);
    EXPECT_EQ(c.bellovl_s, 5000);
    EXPECT_EQ(c.width, 80);
    EXPECT_EQ(c.height, 24);
    EXPECT_EQ(c.logxfovr, -1);
    EXPECT_EQ(c.vtmode, 4);
    EXPECT_EQ(c.remote_qtitle_action, 1);
    EXPECT_STREQ(c.proxy_host, "proxy");
    EXPECT_STREQ(c.proxy_telnet_command, "connect %host %port\\n");
    EXPECT_STREQ(c.ssh_rekey_data, "1G");
    EXPECT_STREQ(c.termtype, "xterm");
    EXPECT_STREQ(c.termspeed, "38400,38400");
    EXPECT_STREQ(c.serline, "COM1:"); // the platform's own
    EXPECT_STREQ(c.logfilename, "vireo.log");
    EXPECT_STREQ(c.answerback, "Vireo");
    EXPECT_STREQ(c.line_codepage, "UTF-8");
    EXPECT_STREQ(c.host, "");
    EXPECT_EQ(c.close_on_exit, TRI_AUTO);
    EXPECT_EQ(c.proxy_dns, TRI_AUTO);
    EXPECT_EQ(c.proxy_type, PROXY_NONE);
    EXPECT_EQ(c.ping_interval, 0);
    for (int b : {c.sshbug_ignore1, c.sshbug_plainpw1, c.sshbug_rsa1, c.sshbug_hmac2,
                  c.sshbug_derivekey2, c.sshbug_rsapad2, c.sshbug_pksessid2, c.sshbug_rekey2})
        EXPECT_EQ(b, TRI_AUTO);
    const int kex[] = {KEX_DHGEX, KEX_DHGROUP14, KEX_DHGROUP1, KEX_WARN};
    EXPECT_EQ(std::memcmp(c.ssh_kexlist, kex, sizeof kex), 0);
    const int ciphers[] = {CIPHER_AES,  CIPHER_BLOWFISH, CIPHER_3DES,
                           CIPHER_WARN, CIPHER_ARCFOUR,  CIPHER_DES};
    EXPECT_EQ(std::memcmp(c.ssh_cipherlist, ciphers, sizeof ciphers), 0);
    auto modes = Entries(c.ttymodes);
    ASSERT_EQ(modes.size(), 53u);
    EXPECT_EQ(modes.front(), "INTR\tA");
    EXPECT_EQ(modes.back(), "PARODD\tA");
    EXPECT_EQ(c.environmt[0], 0);
    EXPECT_EQ(c.portfwd[0], 0);
    for (const sshcfg_font* f : {&c.font, &c.boldfont, &c.widefont, &c.wideboldfont}) {
        EXPECT_STREQ(f->name, "Tahoma");
        EXPECT_EQ(f->isbold, 0);
        EXPECT_EQ(f->height, 8);
        EXPECT_EQ(f->charset, 1);
    }
    EXPECT_EQ(c.colours[0][0], 187);
    EXPECT_EQ(c.colours[5][1], 255);
    EXPECT_EQ(c.colours[21][2], 255);
    EXPECT_EQ(c.wordness[32 + 0], 0);
    EXPECT_EQ(c.wordness[32 + 2], 2);
    EXPECT_EQ(c.wordness[64], 1);
    EXPECT_EQ(c.wordness[65], 2);
    EXPECT_EQ(c.wordness[95], 2);
    EXPECT_EQ(c.wordness[127], 1);
    EXPECT_EQ(c.wordness[128], 1);
    EXPECT_EQ(c.wordness[192 + 23], 1);
    EXPECT_EQ(c.wordness[192 + 24], 2);
}

} // namespace

TEST(Settings, AbsentSessionAndWrongTypesGiveTheDefaults) {
    ce::testing::FreshDevice dev;
    ExpectDefaults(*Load("nowhere"));
    {
        Session s(u"Default Settings");
        for (const setting_int& t : setting_int_table())
            s.Str(t.name, "7");
        for (const setting_str& t : setting_str_table())
            s.Int(t.name, 7);
        for (const char* k : {"CloseOnExit", "ProxyDNS", "ProxyMethod", "PingInterval", "KEX",
                              "Cipher", "BugHMAC2", "RemoteQTitleAction"})
            s.Str(k, "2");
    }
    ExpectDefaults(*Load(nullptr));
    ExpectDefaults(*Load(""));
}

TEST(Settings, SessionUnderAnEscapedNameLoadsEveryField) {
    ce::testing::FreshDevice dev;
    {
        Session s(u"my.host%201");
        int i = 0;
        for (const setting_int& t : setting_int_table())
            s.Int(t.name, static_cast<DWORD>(1000 + i++));
        for (const setting_str& t : setting_str_table())
            s.Str(t.name, std::string("v-") + t.name);
        s.Int("RemoteQTitleAction", 3);
        s.Int("CloseOnExit", 2);
        s.Int("ProxyDNS", 0);
        s.Int("ProxyMethod", PROXY_SOCKS4);
        s.Int("PingInterval", 2);
        s.Int("PingIntervalSecs", 5);
        s.Str("KEX", "dh-group1-sha1,WARN");
        s.Str("Cipher", "des,aes,foo,aes");
        s.Str("TerminalModes", "ERASE=^H,IXON=0,");
        s.Str("Environment", "LANG=C,PATH=\\,x\\=y");
        s.Str("PortForwardings", "L8080=host:80,D1080=");
        s.Int("BugIgnore1", 2);
        s.Int("BugRSA1", 1);
        s.Int("BuggyMAC", 1); // older key: BugHMAC2 left at auto becomes yes
        s.Str("Font", "Courier");
        s.Int("FontIsBold", 1);
        s.Int("FontCharSet", 0);
        s.Int("FontHeight", 12);
        s.Str("BoldFont", "Courier"); // incomplete: the default stands
        s.Str("Colour3", "1,2,3");
        s.Str("Colour4", "bad");
        s.Str("Wordness1", "5,5,5");
    }
    auto c = Load("my.host 1");
    int i = 0;
    for (const setting_int& t : setting_int_table())
        EXPECT_EQ(c.get()->*t.field, 1000 + i++) << t.name;
    for (const setting_str& t : setting_str_table())
        EXPECT_EQ(std::string(t.field(*c).data()), std::string("v-") + t.name) << t.name;
    EXPECT_EQ(c->remote_qtitle_action, 3);
    EXPECT_EQ(c->close_on_exit, TRI_YES);
    EXPECT_EQ(c->proxy_dns, TRI_NO);
    EXPECT_EQ(c->proxy_type, PROXY_SOCKS4);
    EXPECT_EQ(c->ping_interval, 125);
    const int kex[] = {KEX_DHGROUP1, KEX_WARN, KEX_DHGEX, KEX_DHGROUP14};
    EXPECT_EQ(std::memcmp(c->ssh_kexlist, kex, sizeof kex), 0);
    const int ciphers[] = {CIPHER_DES,  CIPHER_AES,  CIPHER_BLOWFISH,
                           CIPHER_3DES, CIPHER_WARN, CIPHER_ARCFOUR};
    EXPECT_EQ(std::memcmp(c->ssh_cipherlist, ciphers, sizeof ciphers), 0);
    EXPECT_EQ(Entries(c->ttymodes), (std::vector<std::string>{"ERASE\t^H", "IXON\t0"}));
    EXPECT_EQ(Entries(c->environmt), (std::vector<std::string>{"LANG\tC", "PATH\t,x=y"}));
    EXPECT_EQ(Entries(c->portfwd), (std::vector<std::string>{"L8080\thost:80", "D1080\t"}));
    EXPECT_EQ(c->sshbug_ignore1, TRI_YES);
    EXPECT_EQ(c->sshbug_rsa1, TRI_NO);
    EXPECT_EQ(c->sshbug_hmac2, TRI_YES);
    EXPECT_STREQ(c->font.name, "Courier");
    EXPECT_EQ(c->font.isbold, 1);
    EXPECT_EQ(c->font.charset, 0);
    EXPECT_EQ(c->font.height, 12);
    EXPECT_STREQ(c->boldfont.name, "Tahoma");
    EXPECT_EQ(c->colours[3][0], 1);
    EXPECT_EQ(c->colours[3][2], 3);
    EXPECT_EQ(c->colours[4][0], 0); // left as it was
    EXPECT_EQ(c->wordness[32], 5);
    EXPECT_EQ(c->wordness[34], 5);
    EXPECT_EQ(c->wordness[35], 0);
}

TEST(Settings, DerivedValuesFromOlderKeys) {
    ce::testing::FreshDevice dev;
    struct Case {
        int proxy_type; // ProxyType, -1 for absent
        int socks_version;
        int expect;
    } cases[] = {{0, -1, PROXY_NONE},   {1, -1, PROXY_HTTP},  {3, -1, PROXY_TELNET}, {4, -1, 5},
                 {2, -1, PROXY_SOCKS5}, {2, 4, PROXY_SOCKS4}, {7, 5, PROXY_SOCKS5}};
    int n = 0;
    for (const Case& c : cases) {
// GCC 12 at -O3 reports a false overlap inside std::string's operator+.
#ifndef __clang__
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
        std::u16string name = u"p" + ce::AnsiToUtf16(std::to_string(n++));
#ifndef __clang__
#pragma GCC diagnostic pop
#endif
        {
            Session s(name.c_str());
            s.Int("ProxyType", static_cast<DWORD>(c.proxy_type));
            if (c.socks_version >= 0)
                s.Int("ProxySOCKSVersion", static_cast<DWORD>(c.socks_version));
        }
        EXPECT_EQ(Load(ce::Utf16ToAnsi(name).c_str())->proxy_type, c.expect) << c.proxy_type;
    }
    {
        Session s(u"gex");
        s.Int("BugDHGEx2", 2);
        s.Int("NoRemoteQTitle", 0);
    }
    auto c = Load("gex");
    const int kex[] = {KEX_DHGROUP14, KEX_DHGROUP1, KEX_WARN, KEX_DHGEX};
    EXPECT_EQ(std::memcmp(c->ssh_kexlist, kex, sizeof kex), 0);
    EXPECT_EQ(c->remote_qtitle_action, 2);
    {
        Session s(u"long");
        s.Str("HostName", std::string(900, 'h'));
        std::string env;
        for (int i = 0; i < 200; ++i)
            env += "VAR" + std::to_string(i) + "=value,";
        s.Str("Environment", env);
    }
    c = Load("long");
    EXPECT_EQ(std::strlen(c->host), 511u);
    auto env = Entries(c->environmt);
    ASSERT_FALSE(env.empty());
    EXPECT_EQ(env[0], "VAR0\tvalue");
    // Only whole entries are kept, and the list ends inside its field.
    size_t used = 0;
    for (auto& e : env) {
        EXPECT_EQ(e.substr(0, 3), "VAR");
        EXPECT_NE(e.find("\tvalue"), std::string::npos);
        used += e.size() + 1;
    }
    EXPECT_LT(used, sizeof c->environmt);
}

TEST(Settings, MungedNames) {
    struct Case {
        const char *name, *munged;
    } cases[] = {{"my.host 1", "my.host%201"}, {".x", "%2Ex"},         {"a\\b", "a%5Cb"},
                 {"50%*?", "50%25%2A%3F"},     {"\x7f\xe9", "%7F%E9"}, {"plain", "plain"}};
    for (const Case& c : cases) {
        char out[64];
        munge_key_name(c.name, out);
        EXPECT_STREQ(out, c.munged) << c.name;
    }
    ce::testing::FreshDevice dev;
    {
        Session s(u"a%5Cb");
        s.Str("HostName", "backslash");
    }
    EXPECT_STREQ(Load("a\\b")->host, "backslash");
}

TEST(CommandLine, OptionsChangeTheRecord) {
    ce::testing::FreshDevice dev;
    auto c = Load(nullptr);
    default_protocol = default_port = 0;
    struct Case {
        const char* option;
        const char* value;
        int result;
        std::function<bool(const sshcfg&)> check;
    } cases[] = {
        {"-ssh", nullptr, 1, [](const sshcfg& x) { return x.protocol == 3 && x.port == 22; }},
        {"-telnet", nullptr, 1, [](const sshcfg& x) { return x.protocol == 1 && x.port == 23; }},
        {"-rlogin", nullptr, 1, [](const sshcfg& x) { return x.port == 513; }},
        {"-raw", nullptr, 1, [](const sshcfg& x) { return x.protocol == 0 && x.port == 513; }},
        {"-ssh", nullptr, 1, [](const sshcfg& x) { return x.protocol == 3; }},
        {"-l", "alice", 2, [](const sshcfg& x) { return std::strcmp(x.username, "alice") == 0; }},
        {"-P", "2222", 2, [](const sshcfg& x) { return x.port == 2222; }},
        {"-nc", "inner:8022", 2,
         [](const sshcfg& x) {
             return std::strcmp(x.ssh_nc_host, "inner") == 0 && x.ssh_nc_port == 8022;
         }},
        {"-noagent", nullptr, 1, [](const sshcfg& x) { return x.tryagent == 0; }},
        {"-lanyard", nullptr, 1, [](const sshcfg& x) { return x.tryagent == 1; }},
        {"-nolanyrd", nullptr, 1, [](const sshcfg& x) { return x.tryagent == 0; }},
        {"-agent", nullptr, 1, [](const sshcfg& x) { return x.tryagent == 1; }},
        {"-A", nullptr, 1, [](const sshcfg& x) { return x.agentfwd == 1; }},
        {"-a", nullptr, 1, [](const sshcfg& x) { return x.agentfwd == 0; }},
        {"-X", nullptr, 1, [](const sshcfg& x) { return x.x11_forward == 1; }},
        {"-x", nullptr, 1, [](const sshcfg& x) { return x.x11_forward == 0; }},
        {"-T", nullptr, 1, [](const sshcfg& x) { return x.nopty == 1; }},
        {"-t", nullptr, 1, [](const sshcfg& x) { return x.nopty == 0; }},
        {"-N", nullptr, 1, [](const sshcfg& x) { return x.ssh_no_shell == 1; }},
        {"-C", nullptr, 1, [](const sshcfg& x) { return x.compression == 1; }},
        {"-1", nullptr, 1, [](const sshcfg& x) { return x.sshprot == 0; }},
        {"-2", nullptr, 1, [](const sshcfg& x) { return x.sshprot == 3; }},
        {"-i", "\\keys\\id.ppk", 2,
         [](const sshcfg& x) { return std::strcmp(x.keyfile, "\\keys\\id.ppk") == 0; }},
        {"-4", nullptr, 1, [](const sshcfg& x) { return x.addressfamily == 1; }},
        {"-ipv6", nullptr, 1, [](const sshcfg& x) { return x.addressfamily == 2; }},
        {"-v", nullptr, 1, [](const sshcfg&) { return (ssh_client_flags & FLAG_VERBOSE) != 0; }},
        {"-L", "8080:example:80", 2, nullptr},
        {"-R", "127.0.0.1:8080:example:80", 2, nullptr},
        {"-D", "1080", 2, nullptr},
        {"-unknown", nullptr, 0, nullptr},
        {"-l", nullptr, -2, nullptr},
        {"-pw", nullptr, -2, nullptr},
        {"-load", nullptr, -2, nullptr},
    };
    for (const Case& k : cases) {
        std::string v = k.value ? k.value : "";
        EXPECT_EQ(cmdline_apply_option(k.option, k.value ? v.data() : nullptr, c.get()), k.result)
            << k.option;
        if (k.check) {
            EXPECT_TRUE(k.check(*c)) << k.option;
        }
    }
    EXPECT_EQ(
        Entries(c->portfwd),
        (std::vector<std::string>{"L8080\texample:80", "R127.0.0.1:8080\texample:80", "D1080"}));
    // -pw for SSH keeps a copy and wipes the argument.
    char pw[] = "hunter2";
    EXPECT_EQ(cmdline_apply_option("-pw", pw, c.get()), 2);
    EXPECT_STREQ(cmdline_password, "hunter2");
    EXPECT_EQ(std::memcmp(pw, "\0\0\0\0\0\0\0", 7), 0);
    // -load fills the record from a session and notes it.
    {
        Session s(u"other");
        s.Str("HostName", "loaded.example");
    }
    char name[] = "other";
    EXPECT_EQ(cmdline_apply_option("-load", name, c.get()), 2);
    EXPECT_STREQ(c->host, "loaded.example");
    EXPECT_EQ(loaded_session, 1);
    EXPECT_EQ(cmdline_option_unavailable(3, "-L"), 0);
    // -m reads a whole command file, longer than its first buffer.
    std::string script(1500, 'c');
    script += "\nls\n";
    std::ofstream(dev.Fs() / "cmd.txt", std::ios::binary) << script;
    char file[] = "\\cmd.txt";
    c->nopty = 0;
    EXPECT_EQ(cmdline_apply_option("-m", file, c.get()), 2);
    ASSERT_NE(c->remote_cmd_ptr, nullptr);
    EXPECT_EQ(std::string(c->remote_cmd_ptr), script);
    EXPECT_EQ(c->nopty, 1);
    std::free(c->remote_cmd_ptr);
}

TEST(CommandLineDeathTest, ErrorsEndWithTheirTexts) {
    ce::testing::FreshDevice dev;
    auto c = Load(nullptr);
    char pw[] = "x";
    c->protocol = PROT_TELNET;
    EXPECT_EXIT(cmdline_apply_option("-pw", pw, c.get()), ::testing::ExitedWithCode(1),
                "vrsftp: the -pw option can only be used with the SSH protocol\n"
                "       try typing \"vrsftp -h\" for help");
    char nc[] = "nocolon";
    EXPECT_EXIT(cmdline_apply_option("-nc", nc, c.get()), ::testing::ExitedWithCode(1),
                "-nc expects argument of form 'host:port'");
    char file[] = "\\no\\such\\file";
    EXPECT_EXIT(cmdline_apply_option("-m", file, c.get()), ::testing::ExitedWithCode(1),
                "unable to open command file \"\\\\no\\\\such\\\\file\"");
    std::string big(1000, 'p');
    c->portfwd[0] = 0;
    EXPECT_EQ(cmdline_apply_option("-D", big.data(), c.get()), 2);
    EXPECT_EXIT(cmdline_apply_option("-D", big.data(), c.get()), ::testing::ExitedWithCode(1),
                "out of space for port forwardings");
    cmdline_tooltype = 1;
    EXPECT_EXIT(cmdline_option_unavailable(1, "-L"), ::testing::ExitedWithCode(1),
                "option \"-L\" not available in this tool");
    cmdline_tooltype = 0;
}
