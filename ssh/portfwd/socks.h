// The request reader of the SOCKS 4, 4A and 5 server of dynamic forwards:
// fed the client's bytes, it answers the greeting and finds the
// destination. The request's success reply waits for the channel.
#pragma once

constexpr int kSocksRequestMax = 264;

enum {
    SOCKS_VERSION = 1, // awaiting the version byte
    SOCKS4_REQUEST,
    SOCKS4_HOSTNAME,
    SOCKS5_GREETING,
    SOCKS5_REQUEST,
    SOCKS_DONE // the destination is known
};

// What one call asks of the caller.
enum {
    SOCKS_MORE = 0,    // every byte taken; send the reply when there is one
    SOCKS_CONNECT = 1, // destination known: open the channel
    SOCKS_CLOSE = 2    // send the reply when there is one, then close
};

struct socks_reader {
    int state;
    int version; // 4 or 5 once known
    unsigned char buf[kSocksRequestMax];
    int len;
    char host[256];
    int port;
    unsigned char reply[10]; // of the last call
    int replylen;
};

void socks_start(socks_reader* r);
// Takes bytes one at a time until the result changes; *used tells how many.
int socks_feed(socks_reader* r, const unsigned char* data, int len, int* used);
// The reply once the channel has opened, or when its open failed.
int socks_success_reply(const socks_reader* r, unsigned char* out);
int socks_failure_reply(const socks_reader* r, unsigned char* out);
