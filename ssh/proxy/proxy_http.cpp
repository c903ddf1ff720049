// HTTP CONNECT with Basic authentication, and the reading of the proxy's
// reply header within its bounds.
#include "ssh/base/memory.h"
#include "ssh/base/text.h"
#include "ssh/proxy/proxy.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

enum { HTTP_STATUS = 1, HTTP_HEADERS = 2 };

// The length of the first complete line of data, or 0 while more is
// needed. A line ends at an LF unless the next line begins with a space or
// tab; an LF that is the last byte so far ends only an empty line.
int line_length(const char* data, int length) {
    for (int i = 0; i < length; ++i) {
        if (data[i] != '\n') continue;
        if (i + 1 < length) {
            if (data[i + 1] == ' ' || data[i + 1] == '\t') continue;
            return i + 1;
        }
        return i <= 1 ? i + 1 : 0;
    }
    return 0;
}

void send_request(proxy_sock* ps) {
    char dest[512];
    address_to_string(ps->remote_addr, dest, sizeof dest);
    std::string request = "CONNECT " + std::string(dest) + ":" + std::to_string(ps->remote_port) +
                          " HTTP/1.1\r\nHost: " + dest + ":" + std::to_string(ps->remote_port) +
                          "\r\n";
    if (ps->cfg.proxy_username[0] || ps->cfg.proxy_password[0]) {
        std::string credentials =
            std::string(ps->cfg.proxy_username) + ":" + ps->cfg.proxy_password;
        request += "Proxy-Authorization: Basic ";
        for (size_t i = 0; i < credentials.size(); i += 3) {
            char group[4];
            int n = credentials.size() - i < 3 ? static_cast<int>(credentials.size() - i) : 3;
            base64_encode_group(reinterpret_cast<const unsigned char*>(credentials.data() + i), n,
                                group);
            request.append(group, 4);
        }
        request += "\r\n";
        smemclr(credentials.data(), credentials.size());
    }
    request += "\r\n";
    proxy_send(ps, request.data(), static_cast<int>(request.size()));
    smemclr(request.data(), request.size());
}

// Takes the next complete line off the received queue into line; false
// while more is needed or after a reported error (failed set).
bool next_line(proxy_sock* ps, std::string& line, bool& failed) {
    failed = false;
    int have = static_cast<int>(ps->pending_input.total);
    int look = have < PROXY_HTTP_LINE_MAX + 1 ? have : PROXY_HTTP_LINE_MAX + 1;
    std::string buffer(static_cast<size_t>(look), '\0');
    byte_queue_fetch(&ps->pending_input, buffer.data(), static_cast<size_t>(look));
    int n = line_length(buffer.data(), look);
    if (n == 0 || n > PROXY_HTTP_LINE_MAX) {
        if (look > PROXY_HTTP_LINE_MAX || n > PROXY_HTTP_LINE_MAX) {
            failed = true;
            proxy_fail(ps, "Proxy error: HTTP response line too long");
        }
        return false;
    }
    ps->http_header_bytes += n;
    if (ps->http_header_bytes > PROXY_HTTP_HEADER_MAX) {
        failed = true;
        proxy_fail(ps, "Proxy error: HTTP response header too long");
        return false;
    }
    byte_queue_consume(&ps->pending_input, static_cast<size_t>(n));
    line.assign(buffer.data(), static_cast<size_t>(n));
    return true;
}

} // namespace

int proxy_negotiate_http(proxy_sock* ps, int change) {
    if (change == PROXY_CHANGE_START) {
        send_request(ps);
        ps->state = HTTP_STATUS;
        return 1;
    }
    if (change != PROXY_CHANGE_RECEIVE) return proxy_common_change(ps, change);
    std::string line;
    bool failed;
    while (next_line(ps, line, failed)) {
        if (ps->state == HTTP_STATUS) {
            int major, minor, rest = -1;
            std::sscanf(line.c_str(), "HTTP/%i.%i %n", &major, &minor, &rest);
            if (rest < 0) return proxy_fail(ps, "Proxy error: HTTP response was absent");
            if (line[static_cast<size_t>(rest)] != '2') {
                std::string status = line.substr(static_cast<size_t>(rest));
                while (!status.empty() && (status.back() == '\r' || status.back() == '\n'))
                    status.pop_back();
                // The text must outlive this call: the owner keeps it.
                static char text[PROXY_HTTP_LINE_MAX + 16];
                std::snprintf(text, sizeof text, "Proxy error: %s", status.c_str());
                return proxy_fail(ps, text);
            }
            ps->state = HTTP_HEADERS;
            continue;
        }
        if (line == "\r\n" || line == "\n") {
            proxy_activate(ps);
            return 1;
        }
    }
    return failed ? 0 : 1;
}
