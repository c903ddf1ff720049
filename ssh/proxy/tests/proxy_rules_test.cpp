// Who is proxied and who looks names up: the exclusion rules, "ProxyDNS",
// and the telnet-style command's expansion.
#include "ce/testing/fresh_device.h"
#include "ssh/proxy/proxy.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

sshcfg Config(int method) {
    sshcfg cfg{};
    cfg.proxy_type = method;
    cfg.proxy_dns = TRI_AUTO;
    std::strcpy(cfg.proxy_host, "proxy.example");
    cfg.proxy_port = 3128;
    return cfg;
}

TEST(ProxyRules, ExclusionsAsOneTable) {
    ce::testing::FreshDevice device;
    struct Row {
        int localhost;
        const char* list;
        const char* host;
        const char* address; // resolved destination, or none
        int proxied;
    } rows[] = {
        {0, "", "localhost", nullptr, 0},
        {0, "", "LocalHost", nullptr, 0},
        {0, "", "127.0.0.1", "127.0.0.1", 0},
        {0, "", "loop", "127.0.0.5", 0},
        {0, "", "127.0.0.1", nullptr, 0},
        {0, "", "::1", nullptr, 0},
        {1, "", "::1", nullptr, 1},
        {1, "", "localhost", nullptr, 1},
        {1, "", "127.0.0.1", "127.0.0.1", 1},
        {0, "*.local, 10.*", "printer.local", nullptr, 0},
        {0, "*.local, 10.*", "10.1.2.3", "10.1.2.3", 0},
        {0, "*.local, 10.*", "example.com", nullptr, 1},
        {0, "*.LOCAL", "Printer.Local", nullptr, 0},
        {0, "*.local", "local", nullptr, 1},
        {0, "*", "anything.at.all", nullptr, 0},
        {0, "10.1", "10.1.2.3", "10.1.2.3", 0},
        {0, "10.2", "10.1.2.3", "10.1.2.3", 1},
        {0, "EXAM", "example.com", nullptr, 0},
        {0, "example.org", "example.com", nullptr, 1},
        {0, "exam*", "example.com", nullptr, 0},
        // The address text decides for a resolved destination, and so does
        // the host text.
        {0, "10.*", "gateway", "10.9.9.9", 0},
        {0, "*.9", "gateway", "10.9.9.9", 0},
        {0, "gate*", "gateway", "10.9.9.9", 0},
        {0, "11.*", "gateway", "10.9.9.9", 1},
        // Separators: commas and any white space, in runs.
        {0, "a.com\tb.org,,  *.net", "x.net", nullptr, 0},
        {0, "a.com\nb.org", "b.org", nullptr, 0},
        {0, " , ", "b.org", nullptr, 1},
        // Characters other than letters, digits, "*", "-" and "." end the
        // entry; the rest up to the separator is skipped.
        {0, "bad_entry.com", "badger.com", nullptr, 0},
        {0, "bad_entry.com", "entry.com", nullptr, 1},
        {0, "_x.org", "x.org", nullptr, 1},
        {0, "my-host", "my-host.lan", nullptr, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.list) + " / " + r.host);
        sshcfg cfg = Config(PROXY_HTTP);
        cfg.even_proxy_localhost = r.localhost;
        std::strcpy(cfg.proxy_exclude_list, r.list);
        net_address* addr = nullptr;
        if (r.address) {
            char* canonical = nullptr;
            addr = net_lookup(r.address, &canonical, 0);
            std::free(canonical);
        }
        EXPECT_EQ(proxy_applies_to(addr, r.host, &cfg), r.proxied);
        address_free(addr);
    }
}

TEST(ProxyRules, TheProxyLooksNamesUpAsProxyDnsSays) {
    ce::testing::FreshDevice device;
    struct Row {
        int method, dns;
        const char* list;
        bool unresolved;
    } rows[] = {
        {PROXY_HTTP, TRI_YES, "", true},   {PROXY_HTTP, TRI_AUTO, "", true},
        {PROXY_HTTP, TRI_NO, "", false},   {PROXY_SOCKS5, TRI_AUTO, "", true},
        {PROXY_SOCKS5, TRI_NO, "", false}, {PROXY_SOCKS4, TRI_AUTO, "", false},
        {PROXY_SOCKS4, TRI_YES, "", true}, {PROXY_TELNET, TRI_AUTO, "", true},
        {PROXY_NONE, TRI_YES, "", false},  {PROXY_HTTP, TRI_YES, "10.9.*", false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(::testing::Message() << r.method << "/" << r.dns << "/" << r.list);
        sshcfg cfg = Config(r.method);
        cfg.proxy_dns = r.dns;
        std::strcpy(cfg.proxy_exclude_list, r.list);
        char* canonical = nullptr;
        net_address* a = proxy_name_lookup("10.9.8.7", &canonical, 0, &cfg);
        ASSERT_EQ(a->error, nullptr);
        EXPECT_EQ(address_is_unresolved(a), r.unresolved);
        EXPECT_STREQ(canonical, "10.9.8.7");
        char text[512];
        address_to_string(a, text, sizeof text);
        EXPECT_STREQ(text, "10.9.8.7");
        std::free(canonical);
        address_free(a);
    }
}

TEST(ProxyRules, TelnetCommandTemplates) {
    ce::testing::FreshDevice device;
    std::string long_host(300, 'h');
    struct Row {
        const char* command;
        std::string want;
        const char* proxy_host;
    } rows[] = {
        {"connect %host %port\\n", "connect 10.1.2.3 22\n", nullptr},
        {"\\\\ \\% \\r\\t\\n", "\\ % \r\t\n", nullptr},
        {"\\x41\\X4a\\x7e", "AJ~", nullptr},
        {"\\xg1 \\x4", "\\xg1 \\x4", nullptr},
        {"\\q\\ ", "\\q\\ ", nullptr},
        {"trail\\", "trail\\", nullptr},
        {"100%% %%host", "100% %host", nullptr},
        {"%user:%pass@%proxyhost:%proxyport", "u:p@proxy.example:3128", nullptr},
        {"%foo % %", "%foo % %", nullptr},
        {"%hostname", "10.1.2.3name", nullptr},
        {"%proxyhost%proxyhost", long_host + long_host, long_host.c_str()},
    };
    char* canonical = nullptr;
    net_address* addr = net_lookup("10.1.2.3", &canonical, 0);
    std::free(canonical);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.command);
        sshcfg cfg = Config(PROXY_TELNET);
        std::strcpy(cfg.proxy_telnet_command, r.command);
        std::strcpy(cfg.proxy_username, "u");
        std::strcpy(cfg.proxy_password, "p");
        if (r.proxy_host) std::strcpy(cfg.proxy_host, r.proxy_host);
        int length = -1;
        char* out = telnet_proxy_command(addr, 22, &cfg, &length);
        EXPECT_EQ(std::string(out, static_cast<size_t>(length)), r.want);
        std::free(out);
    }
    address_free(addr);
    // An unresolved destination gives its name.
    sshcfg cfg = Config(PROXY_TELNET);
    cfg.proxy_dns = TRI_YES;
    std::strcpy(cfg.proxy_telnet_command, "connect %host %port\\n");
    canonical = nullptr;
    net_address* name = proxy_name_lookup("h", &canonical, 0, &cfg);
    std::free(canonical);
    int length = 0;
    char* out = telnet_proxy_command(name, 22, &cfg, &length);
    EXPECT_EQ(std::string(out, static_cast<size_t>(length)), "connect h 22\n");
    std::free(out);
    address_free(name);
}

} // namespace
