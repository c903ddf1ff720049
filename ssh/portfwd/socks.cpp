#include "ssh/portfwd/socks.h"

#include <cstdio>
#include <cstring>

namespace {

void set_reply(socks_reader* r, const unsigned char* bytes, int n) {
    std::memcpy(r->reply, bytes, static_cast<size_t>(n));
    r->replylen = n;
}

void socks4_refuse(socks_reader* r) {
    const unsigned char reply[8] = {0, 91, 0, 0, 0, 0, 0, 0};
    set_reply(r, reply, 8);
}

void socks5_status(socks_reader* r, unsigned char status) {
    const unsigned char reply[10] = {5, status, 0, 1, 0, 0, 0, 0, 0, 0};
    set_reply(r, reply, 10);
}

// One byte in buf[len - 1]: the result for it.
int step(socks_reader* r) {
    const unsigned char* b = r->buf;
    int n = r->len;
    switch (r->state) {
    case SOCKS_VERSION:
        if (b[0] == 4) {
            r->version = 4;
            r->state = SOCKS4_REQUEST;
            return SOCKS_MORE;
        }
        if (b[0] == 5) {
            r->version = 5;
            r->state = SOCKS5_GREETING;
            return SOCKS_MORE;
        }
        return SOCKS_CLOSE;
    case SOCKS4_REQUEST:
        if (n == 2 && b[1] != 1) {
            socks4_refuse(r);
            return SOCKS_CLOSE;
        }
        if (n <= 8 || b[n - 1] != 0) return SOCKS_MORE;
        r->port = (b[2] << 8) | b[3];
        if (b[4] == 0 && b[5] == 0 && b[6] == 0 && b[7] != 0) {
            r->len = 8; // the host name follows the user id
            r->state = SOCKS4_HOSTNAME;
            return SOCKS_MORE;
        }
        std::snprintf(r->host, sizeof r->host, "%d.%d.%d.%d", b[4], b[5], b[6], b[7]);
        r->state = SOCKS_DONE;
        return SOCKS_CONNECT;
    case SOCKS4_HOSTNAME:
        if (b[n - 1] != 0) return SOCKS_MORE;
        std::memcpy(r->host, b + 8, static_cast<size_t>(n - 8)); // at most 255 and the NUL
        r->state = SOCKS_DONE;
        return SOCKS_CONNECT;
    case SOCKS5_GREETING:
        if (n < 2 || n < 2 + b[1]) return SOCKS_MORE;
        {
            unsigned char reply[2] = {5, 0xFF};
            if (std::memchr(b + 2, 0, b[1])) reply[1] = 0;
            set_reply(r, reply, 2);
        }
        r->len = 0;
        r->state = SOCKS5_REQUEST;
        return SOCKS_MORE;
    case SOCKS5_REQUEST:
        if (n < 4) return SOCKS_MORE;
        if (n == 4) {
            if (b[1] != 1 || b[2] != 0) {
                socks5_status(r, 1);
                return SOCKS_CLOSE;
            }
            if (b[3] != 1 && b[3] != 3) {
                socks5_status(r, 8);
                return SOCKS_CLOSE;
            }
            return SOCKS_MORE;
        }
        if (b[3] == 1) {
            if (n < 10) return SOCKS_MORE;
            std::snprintf(r->host, sizeof r->host, "%d.%d.%d.%d", b[4], b[5], b[6], b[7]);
        } else {
            if (n < 5 + b[4] + 2) return SOCKS_MORE;
            std::memcpy(r->host, b + 5, b[4]);
            r->host[b[4]] = 0;
        }
        r->port = (b[n - 2] << 8) | b[n - 1];
        r->state = SOCKS_DONE;
        return SOCKS_CONNECT;
    default:
        return SOCKS_CLOSE;
    }
}

} // namespace

void socks_start(socks_reader* r) {
    std::memset(r, 0, sizeof *r);
    r->state = SOCKS_VERSION;
}

int socks_feed(socks_reader* r, const unsigned char* data, int len, int* used) {
    r->replylen = 0;
    *used = 0;
    while (*used < len) {
        if (r->state == SOCKS_DONE) return SOCKS_CONNECT;
        r->buf[r->len++] = data[(*used)++];
        int result = step(r);
        if (result != SOCKS_MORE || r->replylen) return result;
        if (r->len == kSocksRequestMax) { // full without an end: refused
            if (r->version == 4) socks4_refuse(r);
            return SOCKS_CLOSE;
        }
    }
    return SOCKS_MORE;
}

int socks_success_reply(const socks_reader* r, unsigned char* out) {
    if (r->version == 4) {
        out[0] = 0;
        out[1] = 90;
        std::memcpy(out + 2, r->buf + 2, 6); // the request's port and address
        return 8;
    }
    const unsigned char reply[10] = {5, 0, 0, 1, 0, 0, 0, 0, 0, 0};
    std::memcpy(out, reply, 10);
    return 10;
}

int socks_failure_reply(const socks_reader* r, unsigned char* out) {
    if (r->version == 4) {
        const unsigned char reply[8] = {0, 91, 0, 0, 0, 0, 0, 0};
        std::memcpy(out, reply, 8);
        return 8;
    }
    const unsigned char reply[10] = {5, 1, 0, 1, 0, 0, 0, 0, 0, 0};
    std::memcpy(out, reply, 10);
    return 10;
}
