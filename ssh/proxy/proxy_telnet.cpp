// The telnet-style proxy: the expansion of "ProxyTelnetCommand" with its
// escapes and "%" fields, sent before the connection is handed over.
#include "ssh/base/memory.h"
#include "ssh/proxy/proxy.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// A buffer that grows in steps of 512 bytes.
struct growing {
    char* data = nullptr;
    int length = 0, size = 0;
    void add(const char* text, int n) {
        if (length + n + 1 > size) {
            int wanted = (length + n + 1 + 511) / 512 * 512;
            char* bigger = static_cast<char*>(checked_calloc(static_cast<size_t>(wanted), 1));
            if (data) std::memcpy(bigger, data, static_cast<size_t>(length));
            if (data) smemclr(data, static_cast<size_t>(size));
            std::free(data);
            data = bigger;
            size = wanted;
        }
        std::memcpy(data + length, text, static_cast<size_t>(n));
        length += n;
        data[length] = 0;
    }
    void add(const char* text) { add(text, static_cast<int>(std::strlen(text))); }
    void add(char c) { add(&c, 1); }
};

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace

char* telnet_proxy_command(const net_address* addr, int port, const sshcfg* cfg, int* length) {
    growing out;
    out.add("", 0);
    const char* s = cfg->proxy_telnet_command;
    while (*s) {
        if (*s == '\\') {
            char c = s[1];
            if (c == '\\' || c == '%') {
                out.add(c);
                s += 2;
            } else if (c == 'n' || c == 'r' || c == 't') {
                out.add(c == 'n' ? '\n' : c == 'r' ? '\r' : '\t');
                s += 2;
            } else if ((c == 'x' || c == 'X') && s[2] && hex_value(s[2]) >= 0 && s[3] &&
                       hex_value(s[3]) >= 0) {
                out.add(static_cast<char>(hex_value(s[2]) * 16 + hex_value(s[3])));
                s += 4;
            } else if (c == 'x' || c == 'X' || c == 0) {
                out.add('\\');
                s += 1;
            } else {
                out.add(s, 2);
                s += 2;
            }
            continue;
        }
        if (*s == '%') {
            char number[16];
            if (s[1] == '%') {
                out.add('%');
                s += 2;
            } else if (!std::strncmp(s + 1, "host", 4)) {
                char text[512];
                address_to_string(addr, text, sizeof text);
                out.add(text);
                s += 5;
            } else if (!std::strncmp(s + 1, "port", 4)) {
                std::snprintf(number, sizeof number, "%d", port);
                out.add(number);
                s += 5;
            } else if (!std::strncmp(s + 1, "user", 4)) {
                out.add(cfg->proxy_username);
                s += 5;
            } else if (!std::strncmp(s + 1, "pass", 4)) {
                out.add(cfg->proxy_password);
                s += 5;
            } else if (!std::strncmp(s + 1, "proxyhost", 9)) {
                out.add(cfg->proxy_host);
                s += 10;
            } else if (!std::strncmp(s + 1, "proxyport", 9)) {
                std::snprintf(number, sizeof number, "%d", cfg->proxy_port);
                out.add(number);
                s += 10;
            } else {
                out.add('%');
                s += 1;
            }
            continue;
        }
        out.add(*s++);
    }
    if (length) *length = out.length;
    return out.data;
}

int proxy_negotiate_telnet(proxy_sock* ps, int change) {
    if (change != PROXY_CHANGE_START) return proxy_common_change(ps, change);
    int length = 0;
    char* command = telnet_proxy_command(ps->remote_addr, ps->remote_port, &ps->cfg, &length);
    proxy_send(ps, command, length);
    smemclr(command, static_cast<size_t>(length));
    std::free(command);
    proxy_activate(ps);
    return 1;
}
