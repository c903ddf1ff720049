#include "ssh/portfwd/portfwd_internal.h"
#include "ssh/testing/conn_fixture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using ssh_testing::ConnTest;
using ssh_testing::Lines;

struct Expect {
    const char* entry;
    char type; // 0: dropped
    int family;
    const char* saddr;
    int sport;
    const char* sserv;
    const char* daddr;
    int dport;
    const char* dserv;
    const char* log; // the line logged, or none
};

std::string Or(const char* s) {
    return s ? s : "(none)";
}

class ParseTest : public ConnTest {};

TEST_F(ParseTest, Entries) {
    const std::string longAddr(300, 'a');
    const std::string longEntry = "L" + longAddr + ":80\th:1";
    const std::string cutAddr(255, 'a');
    const Expect table[] = {
        {"L8080\thost:80", 'L', 0, nullptr, 8080, nullptr, "host", 80, nullptr, nullptr},
        {"8080\thost:80", 'L', 0, nullptr, 8080, nullptr, "host", 80, nullptr, nullptr},
        {"4L127.0.0.1:8080\th:1", 'L', 1, "127.0.0.1", 8080, nullptr, "h", 1, nullptr, nullptr},
        {"6R::1:2222\th:22", 'R', 2, "::1", 2222, nullptr, "h", 22, nullptr, nullptr},
        {"AD1080", 'D', 0, nullptr, 1080, nullptr, nullptr, 0, nullptr, nullptr},
        {"D1080\tignored:9", 'D', 0, nullptr, 1080, nullptr, nullptr, 0, nullptr, nullptr},
        {"Lssh\th:http", 'L', 0, nullptr, 22, "ssh", "h", 80, "http", nullptr},
        {"L80\th:nosuchservice", 0, 0, nullptr, 0, nullptr, nullptr, 0, nullptr,
         "Service lookup failed for destination port \"nosuchservice\""},
        {"Lnosuchservice\th:80", 0, 0, nullptr, 0, nullptr, nullptr, 0, nullptr,
         "Service lookup failed for source port \"nosuchservice\""},
        {"L80\th:0", 0, 0, nullptr, 0, nullptr, nullptr, 0, nullptr, nullptr},
        {"L80\th", 0, 0, nullptr, 0, nullptr, nullptr, 0, nullptr,
         "Service lookup failed for destination port \"\""},
        {"L99999\th:1", 0, 0, nullptr, 0, nullptr, nullptr, 0, nullptr,
         "Service lookup failed for source port \"99999\""},
        {longEntry.c_str(), 'L', 0, cutAddr.c_str(), 80, nullptr, "h", 1, nullptr, nullptr},
    };
    for (const Expect& e : table) {
        SCOPED_TRACE(e.entry);
        Lines().clear();
        portfwd_rec* r = portfwd_parse_entry(e.entry, 2);
        if (!e.type) {
            EXPECT_EQ(r, nullptr);
        } else {
            ASSERT_NE(r, nullptr);
            EXPECT_EQ(r->type, e.type);
            EXPECT_EQ(r->family, e.family);
            EXPECT_EQ(Or(r->saddr), Or(e.saddr));
            EXPECT_EQ(r->sport, e.sport);
            EXPECT_EQ(Or(r->sserv), Or(e.sserv));
            EXPECT_EQ(Or(r->daddr), Or(e.daddr));
            EXPECT_EQ(r->dport, e.dport);
            EXPECT_EQ(Or(r->dserv), Or(e.dserv));
        }
        if (e.log)
            EXPECT_TRUE(Logged(e.log)) << (Lines().empty() ? "" : Lines().back());
        else
            EXPECT_TRUE(Lines().empty());
        portfwd_rec_free(r);
    }
}

// Records equal for the tree are the same forward; a dynamic forward's
// destination never counts.
TEST_F(ParseTest, TreeOrder) {
    struct Pair {
        const char *a, *b;
        int sign;
    } table[] = {
        {"L80\th:1", "L80\th:1", 0},    {"D1080", "D1080\tx:2", 0},
        {"L80\th:1", "R80\th:1", -1},   {"L80\th:1", "4L80\th:1", -1},
        {"L80\th:1", "L1:80\th:1", -1}, {"L1:80\th:1", "L2:80\th:1", -1},
        {"L79\th:1", "L80\th:1", -1},   {"L80\tg:1", "L80\th:1", -1},
        {"L80\th:1", "L80\th:2", -1},
    };
    for (const Pair& p : table) {
        SCOPED_TRACE(std::string(p.a) + " / " + p.b);
        portfwd_rec* a = portfwd_parse_entry(p.a, 2);
        portfwd_rec* b = portfwd_parse_entry(p.b, 2);
        ASSERT_TRUE(a && b);
        int ab = ssh_rfwd_cmp_v2(a, b), ba = ssh_rfwd_cmp_v2(b, a);
        EXPECT_EQ((ab > 0) - (ab < 0), p.sign);
        EXPECT_EQ((ba > 0) - (ba < 0), -p.sign);
        portfwd_rec_free(a);
        portfwd_rec_free(b);
    }
}

} // namespace
