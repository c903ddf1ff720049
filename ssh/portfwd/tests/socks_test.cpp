#include "ssh/portfwd/socks.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using Bytes = std::string;

struct Outcome {
    int result = SOCKS_MORE;
    Bytes replies; // every reply sent before the outcome
    Bytes rest;    // bytes left after the outcome
};

// Feeds the input in pieces of the given size, as a connection delivers it.
Outcome Feed(socks_reader* r, const Bytes& input, size_t piece) {
    Outcome o;
    size_t at = 0;
    while (at < input.size()) {
        size_t n = std::min(piece, input.size() - at);
        const auto* data = reinterpret_cast<const unsigned char*>(input.data() + at);
        int len = static_cast<int>(n);
        while (len > 0) {
            int used;
            o.result = socks_feed(r, data, len, &used);
            o.replies.append(reinterpret_cast<const char*>(r->reply), r->replylen);
            data += used;
            len -= used;
            at += static_cast<size_t>(used);
            if (o.result != SOCKS_MORE) {
                o.rest = input.substr(at);
                return o;
            }
        }
    }
    return o;
}

Bytes B(std::initializer_list<int> v) {
    Bytes b;
    for (int x : v)
        b.push_back(static_cast<char>(x));
    return b;
}

struct Case {
    const char* name;
    Bytes input;
    int result;
    Bytes replies;
    const char* host;
    int port;
    Bytes rest;
};

class SocksTable : public ::testing::TestWithParam<Case> {};

TEST_P(SocksTable, WholeAndByteByByte) {
    const Case& k = GetParam();
    for (size_t piece : {k.input.size(), size_t{1}}) {
        socks_reader r;
        socks_start(&r);
        Outcome o = Feed(&r, k.input, piece);
        SCOPED_TRACE(piece);
        EXPECT_EQ(o.result, k.result);
        EXPECT_EQ(o.replies, k.replies);
        if (k.result == SOCKS_CONNECT) {
            EXPECT_STREQ(r.host, k.host);
            EXPECT_EQ(r.port, k.port);
            EXPECT_EQ(o.rest, k.rest);
        }
    }
}

const Bytes kNoAuth = B({5, 0});
const std::string kLongName(255, 'n');
const Bytes kNoMethod = B({5, 0xFF});

INSTANTIATE_TEST_SUITE_P(
    Requests, SocksTable,
    ::testing::Values(
        Case{"v4", B({4, 1, 0, 80, 127, 0, 0, 1}) + "user" + B({0}), SOCKS_CONNECT, "", "127.0.0.1",
             80, ""},
        Case{"v4_empty_user_and_data", B({4, 1, 0x1F, 0x90, 10, 1, 2, 3, 0}) + "GET", SOCKS_CONNECT,
             "", "10.1.2.3", 8080, "GET"},
        Case{"v4a", B({4, 1, 0, 80, 0, 0, 0, 1}) + "u" + B({0}) + "example.test" + B({0}) + "x",
             SOCKS_CONNECT, "", "example.test", 80, "x"},
        Case{"v4_bind_refused", B({4, 2, 0, 80, 127, 0, 0, 1, 0}), SOCKS_CLOSE,
             B({0, 91, 0, 0, 0, 0, 0, 0}), "", 0, ""},
        Case{"v4_user_id_too_long", B({4, 1, 0, 80, 1, 2, 3, 4}) + Bytes(300, 'u'), SOCKS_CLOSE,
             B({0, 91, 0, 0, 0, 0, 0, 0}), "", 0, ""},
        Case{"v4a_name_too_long", B({4, 1, 0, 80, 0, 0, 0, 9, 0}) + Bytes(300, 'h'), SOCKS_CLOSE,
             B({0, 91, 0, 0, 0, 0, 0, 0}), "", 0, ""},
        Case{"unknown_version", B({6, 1, 0}), SOCKS_CLOSE, "", "", 0, ""},
        Case{"v5_ipv4", B({5, 1, 0, 5, 1, 0, 1, 127, 0, 0, 1, 0, 22}) + "SSH", SOCKS_CONNECT,
             kNoAuth, "127.0.0.1", 22, "SSH"},
        Case{"v5_name_among_methods", B({5, 3, 2, 1, 0, 5, 1, 0, 3, 4}) + "host" + B({1, 0}),
             SOCKS_CONNECT, kNoAuth, "host", 256, ""},
        Case{"v5_longest_name", B({5, 1, 0, 5, 1, 0, 3, 255}) + Bytes(255, 'n') + B({0, 1}),
             SOCKS_CONNECT, kNoAuth, kLongName.c_str(), 1, ""},
        Case{"v5_only_method_2", B({5, 1, 2, 5, 1, 0, 1, 1, 2, 3, 4, 0, 80}), SOCKS_CONNECT,
             kNoMethod, "1.2.3.4", 80, ""},
        Case{"v5_bind", B({5, 1, 0, 5, 2, 0, 1}), SOCKS_CLOSE,
             kNoAuth + B({5, 1, 0, 1, 0, 0, 0, 0, 0, 0}), "", 0, ""},
        Case{"v5_reserved_set", B({5, 1, 0, 5, 1, 1, 1}), SOCKS_CLOSE,
             kNoAuth + B({5, 1, 0, 1, 0, 0, 0, 0, 0, 0}), "", 0, ""},
        Case{"v5_ipv6", B({5, 1, 0, 5, 1, 0, 4}) + Bytes(18, 0), SOCKS_CLOSE,
             kNoAuth + B({5, 8, 0, 1, 0, 0, 0, 0, 0, 0}), "", 0, ""},
        Case{"v5_unknown_address_type", B({5, 1, 0, 5, 1, 0, 2}), SOCKS_CLOSE,
             kNoAuth + B({5, 8, 0, 1, 0, 0, 0, 0, 0, 0}), "", 0, ""}),
    [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

TEST(Socks, IncompleteRequestWaits) {
    socks_reader r;
    socks_start(&r);
    Outcome o = Feed(&r, B({5, 1, 0, 5, 1, 0, 3, 10}) + "abc", 1);
    EXPECT_EQ(o.result, SOCKS_MORE);
    EXPECT_EQ(o.replies, kNoAuth);
}

// The success reply waits for the channel; both outcomes in each version.
TEST(Socks, RepliesOnceTheOpenIsKnown) {
    unsigned char out[10];
    socks_reader r;
    socks_start(&r);
    Feed(&r, B({4, 1, 0x1F, 0x90, 10, 1, 2, 3, 0}), 64);
    ASSERT_EQ(socks_success_reply(&r, out), 8);
    EXPECT_EQ(Bytes(reinterpret_cast<char*>(out), 8), B({0, 90, 0x1F, 0x90, 10, 1, 2, 3}));
    ASSERT_EQ(socks_failure_reply(&r, out), 8);
    EXPECT_EQ(Bytes(reinterpret_cast<char*>(out), 8), B({0, 91, 0, 0, 0, 0, 0, 0}));

    socks_start(&r);
    Feed(&r, B({5, 1, 0, 5, 1, 0, 1, 1, 2, 3, 4, 0, 80}), 64);
    ASSERT_EQ(socks_success_reply(&r, out), 10);
    EXPECT_EQ(Bytes(reinterpret_cast<char*>(out), 10), B({5, 0, 0, 1, 0, 0, 0, 0, 0, 0}));
    ASSERT_EQ(socks_failure_reply(&r, out), 10);
    EXPECT_EQ(Bytes(reinterpret_cast<char*>(out), 10), B({5, 1, 0, 1, 0, 0, 0, 0, 0, 0}));
}

} // namespace
