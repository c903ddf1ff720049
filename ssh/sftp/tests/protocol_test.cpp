// The protocol layer on its own: packet bounds, attributes, request ids,
// status texts, reply readers, the reader of the session's output, and the
// download rules for short reads. Replies are built by hand and fed through
// a backend that only records what is sent.
#include "ce/testing/fresh_device.h"
#include "ssh/sftp/client.h"
#include "ssh/sftp/session.h"
#include "ssh/sftp/sftp.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>

namespace {

std::string U32(uint32_t v) {
    return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}
std::string Str(const std::string& s) {
    return U32(static_cast<uint32_t>(s.size())) + s;
}
int find_by_id(void* key, void* elem) {
    uint32_t x = *static_cast<uint32_t*>(key), y = static_cast<sftp_req*>(elem)->id;
    return x < y ? -1 : x > y ? 1 : 0;
}

// The recording backend: sends are kept, output comes from a queue of pieces.
std::string sent;
std::deque<std::string> pieces;
int fake_send(void*, const char* data, int len) {
    sent.append(data, static_cast<size_t>(len));
    return 0;
}
int fake_exitcode(void*) {
    return pieces.empty() ? 0 : -1;
}
void fake_special(void*, int) {}
void fake_free(void*) {}
int fake_wait() {
    if (pieces.empty()) return -1;
    std::string p = pieces.front();
    pieces.pop_front();
    sftpcli_from_backend(nullptr, 0, p.data(), static_cast<int>(p.size()));
    return 0;
}
int fake_sendok(void*) {
    return 1;
}
const backend_ops fake_ops = {
    nullptr, fake_free,     nullptr,     fake_send, nullptr, nullptr, fake_special, nullptr,
    nullptr, fake_exitcode, fake_sendok, nullptr,   nullptr, nullptr, nullptr,      nullptr,
    0};
int handle_byte;

class ProtocolTest : public ::testing::Test {
  protected:
    ProtocolTest() {
        sftpcli_use_backend(&fake_ops, fake_wait);
        sftpcli_set_backend_handle(&handle_byte);
        sftp_requests_clear();
        sftpcli_clear_held_output();
        sent.clear();
        pieces.clear();
    }
    ~ProtocolTest() override {
        sftp_requests_clear();
        sftpcli_set_backend_handle(nullptr);
    }
    // A request as the readers get it: out of the table, matched to its reply.
    static sftp_req* Matched() { return static_cast<sftp_req*>(std::calloc(1, sizeof(sftp_req))); }
    static sftp_pkt* Reply(int type, const std::string& body) {
        std::string wire = std::string(1, char(type)) + body;
        return sftp_pkt_from_wire(wire.data(), static_cast<int>(wire.size()));
    }
    ce::testing::FreshDevice device_;
};

TEST_F(ProtocolTest, StringsPatchTheirLengthAndReadsStayInBounds) {
    sftp_pkt* pkt = sftp_pkt_new(SSH_FXP_WRITE);
    sftp_pkt_add_string_start(pkt);
    sftp_pkt_add_cstr(pkt, "ab");
    sftp_pkt_add_data_str(pkt, "cde", 3);
    EXPECT_EQ(std::string(sftp_pkt_body(pkt), static_cast<size_t>(sftp_pkt_body_length(pkt))),
              "\x06" + Str("abcde"));
    sftp_pkt_free(pkt);

    const char* s;
    int n;
    // A length with its top bit set fails even though the packet is long.
    sftp_pkt* big = Reply(SSH_FXP_DATA, U32(0x80000000u) + std::string(64, 'x'));
    EXPECT_FALSE(sftp_pkt_get_str(big, &s, &n));
    EXPECT_EQ(big->savedpos, 1);
    sftp_pkt_free(big);
    sftp_pkt* over = Reply(SSH_FXP_DATA, U32(5) + "abcd");
    EXPECT_FALSE(sftp_pkt_get_str(over, &s, &n));
    uint32_t v;
    EXPECT_TRUE(sftp_pkt_get_u32(over, &v)); // nothing was taken by the failed read
    EXPECT_EQ(v, 5u);
    EXPECT_TRUE(sftp_pkt_get_u32(over, &v));
    EXPECT_FALSE(sftp_pkt_get_u32(over, &v));
    sftp_pkt_free(over);
}

TEST_F(ProtocolTest, AttributesReadEveryFieldAndSkipExtensions) {
    std::string all = U32(0x8000000Fu) + U32(1) + U32(2) + U32(10) + U32(20) + U32(0100644) +
                      U32(7) + U32(8) + U32(2) + Str("t1") + Str("d1") + Str("t2") + Str("d2");
    sftp_pkt* pkt = Reply(SSH_FXP_ATTRS, all + U32(99));
    sftp_attrs a;
    ASSERT_TRUE(sftp_pkt_get_attrs(pkt, &a));
    EXPECT_EQ(a.size, (uint64_t(1) << 32) | 2);
    EXPECT_EQ(a.uid, 10u);
    EXPECT_EQ(a.gid, 20u);
    EXPECT_EQ(a.permissions, 0100644u);
    EXPECT_EQ(a.mtime, 8u);
    uint32_t rest;
    ASSERT_TRUE(sftp_pkt_get_u32(pkt, &rest));
    EXPECT_EQ(rest, 99u);
    sftp_pkt_free(pkt);
    // Cut anywhere inside, the read fails and takes nothing.
    for (size_t cut = 0; cut < all.size(); ++cut) {
        sftp_pkt* p = Reply(SSH_FXP_ATTRS, all.substr(0, cut));
        EXPECT_FALSE(sftp_pkt_get_attrs(p, &a)) << cut;
        EXPECT_EQ(p->savedpos, 1) << cut;
        sftp_pkt_free(p);
    }
}

TEST_F(ProtocolTest, RequestIdsTakeTheLowestFreeFrom256) {
    EXPECT_EQ(sftp_req_alloc()->id, 256u);
    sftp_req* r257 = sftp_req_alloc();
    sftp_req* r258 = sftp_req_alloc();
    EXPECT_EQ(sftp_req_alloc()->id, 259u);
    ctree_delete(sftp_requests(), r258);
    sftp_req_free(r258);
    EXPECT_EQ(sftp_req_alloc()->id, 258u);
    EXPECT_EQ(sftp_req_alloc()->id, 260u);
    ctree_delete(sftp_requests(), r257);
    sftp_req_free(r257);
    EXPECT_EQ(sftp_req_alloc()->id, 257u);
    // Every request sits at its id's place, so a reply finds its own.
    for (uint32_t id = 256; id < 261; ++id) {
        int pos = -1;
        auto* r = static_cast<sftp_req*>(ctree_find(sftp_requests(), &id, find_by_id, &pos));
        ASSERT_NE(r, nullptr) << id;
        EXPECT_EQ(r->id, id);
        EXPECT_EQ(pos, static_cast<int>(id - 256));
    }
}

TEST_F(ProtocolTest, StatusCodesAndTheirTexts) {
    const char* texts[] = {"unexpected OK response", "end of file",     "no such file or directory",
                           "permission denied",      "failure",         "bad message",
                           "no connection",          "connection lost", "operation unsupported",
                           "unknown error code"};
    for (uint32_t code = 0; code <= 9; ++code) {
        sftp_pkt* pkt = Reply(SSH_FXP_STATUS, U32(code) + Str("msg") + Str("en"));
        EXPECT_EQ(sftp_got_status(pkt), code == 0 ? 1 : code == 1 ? 0 : -1) << code;
        EXPECT_STREQ(fxp_error(), texts[code]);
        EXPECT_EQ(fxp_error_type(), static_cast<int>(code));
        sftp_pkt_free(pkt);
    }
    sftp_pkt* pkt = Reply(SSH_FXP_DATA, U32(0));
    EXPECT_EQ(sftp_got_status(pkt), -1);
    EXPECT_STREQ(fxp_error(), "expected FXP_STATUS packet");
    sftp_pkt_free(pkt);
}

TEST_F(ProtocolTest, ReplyReadersRefuseWhatDoesNotFit) {
    // NAME count 1000 in a 100-byte packet.
    sftp_pkt* names = Reply(SSH_FXP_NAME, U32(1000) + std::string(95, 'n'));
    EXPECT_EQ(sftp_names_recv(names, Matched()), nullptr);
    EXPECT_STREQ(fxp_error(), "malformed FXP_NAME packet");
    char buf[32768];
    sftp_pkt* data = Reply(SSH_FXP_DATA, Str(std::string(32769, 'd')));
    EXPECT_EQ(sftp_read_recv(data, Matched(), buf, 32768), -1);
    EXPECT_STREQ(fxp_error(), "READ returned more bytes than requested");
    sftp_pkt* ok = Reply(SSH_FXP_DATA, Str("abc"));
    EXPECT_EQ(sftp_read_recv(ok, Matched(), buf, 32768), 3);
}

TEST_F(ProtocolTest, OutputInAnySplitGivesTheSamePackets) {
    std::string one = "\x65" + U32(7), two = "\x66" + U32(2) + "xy";
    std::string stream = Str(one) + Str(two);
    for (size_t a = 0; a <= stream.size(); ++a) {
        for (size_t b = a; b <= stream.size(); b += 3) {
            sftpcli_clear_held_output();
            pieces = {stream.substr(0, a), stream.substr(a, b - a), stream.substr(b)};
            sftp_pkt* p1 = sftp_recv();
            sftp_pkt* p2 = sftp_recv();
            ASSERT_TRUE(p1 && p2) << a << " " << b;
            EXPECT_EQ(std::string(p1->data, static_cast<size_t>(p1->length)), one);
            EXPECT_EQ(std::string(p2->data, static_cast<size_t>(p2->length)), two);
            EXPECT_EQ(p2->type, 0x66);
            sftp_pkt_free(p1);
            sftp_pkt_free(p2);
        }
    }
    // A reply too short for its id is refused (and freed).
    sftp_pkt* cut = Reply(SSH_FXP_STATUS, "ab");
    EXPECT_EQ(sftp_find_request(cut), nullptr);
    EXPECT_STREQ(fxp_error(), "did not receive a valid SFTP packet\n");
    // The session ended: no packet, and the readers say so.
    EXPECT_EQ(sftp_recv(), nullptr);
    EXPECT_EQ(sftp_find_request(nullptr), nullptr);
    EXPECT_STREQ(fxp_error(), "did not receive a valid SFTP packet\n");
}

TEST_F(ProtocolTest, OverlongLengthIsRefusedBeforeAnyAllocation) {
    pieces = {U32(SFTP_MAX_PACKET + 1)};
    EXPECT_EQ(sftp_recv(), nullptr);
    EXPECT_TRUE(sftp_recv_refused());
    EXPECT_NE(std::string(fxp_error()).find("above the limit of 262144"), std::string::npos);
    EXPECT_FALSE(sftpcli_connected());
    // The longest accepted length still reads.
    sftpcli_set_backend_handle(&handle_byte);
    pieces = {U32(SFTP_MAX_PACKET) + std::string(SFTP_MAX_PACKET, 'x')};
    sftp_pkt* pkt = sftp_recv();
    ASSERT_NE(pkt, nullptr);
    EXPECT_EQ(pkt->length, static_cast<int>(SFTP_MAX_PACKET));
    sftp_pkt_free(pkt);
}

std::string DataReply(uint32_t id, const std::string& data) {
    return std::string(1, char(SSH_FXP_DATA)) + U32(id) + Str(data);
}
std::string EofReply(uint32_t id) {
    return std::string(1, char(SSH_FXP_STATUS)) + U32(id) + U32(SSH_FX_EOF) + Str("") + Str("");
}

TEST_F(ProtocolTest, ShortReadIsAnErrorUnlessTheRestIsEndOfFile) {
    for (bool second_has_data : {true, false}) {
        sftp_requests_clear();
        auto* fh = static_cast<sftp_handle*>(std::calloc(1, sizeof(sftp_handle)));
        fh->hstring = strdup("h");
        fh->hlen = 1;
        sftp_xfer* x = sftp_xfer_download_init(fh, 0);
        // 32 reads of 32768 bytes in flight, ids 256 to 287.
        EXPECT_EQ(ctree_count(sftp_requests()), 32);
        std::string first = DataReply(256, std::string(100, 'a'));
        sftp_pkt* p = sftp_pkt_from_wire(first.data(), static_cast<int>(first.size()));
        EXPECT_EQ(sftp_xfer_download_got(x, p), 1);
        std::string second = second_has_data ? DataReply(257, "more") : EofReply(257);
        p = sftp_pkt_from_wire(second.data(), static_cast<int>(second.size()));
        int r = sftp_xfer_download_got(x, p);
        if (second_has_data) {
            EXPECT_EQ(r, -1);
            EXPECT_STREQ(fxp_error(), "received a short buffer from FXP_READ, but not at EOF");
        } else {
            EXPECT_EQ(r, 1);
            const char* d;
            int n;
            ASSERT_TRUE(sftp_xfer_download_data(x, &d, &n));
            EXPECT_EQ(n, 100);
            EXPECT_FALSE(sftp_xfer_download_data(x, &d, &n));
        }
        sftp_xfer_cleanup(x);
        // The chunks still awaited took their requests with them.
        EXPECT_EQ(ctree_count(sftp_requests()), 0);
        sftp_handle_free(fh);
    }
}

// Whole reads, one answered before the one ahead of it, a short last read
// and end of file: the chunks come out in offset order, each with exactly
// its reply's bytes, the whole reads filling their 32768.
TEST_F(ProtocolTest, DownloadHandsOutEachReplysBytesInOffsetOrder) {
    sftp_requests_clear();
    auto* fh = static_cast<sftp_handle*>(std::calloc(1, sizeof(sftp_handle)));
    fh->hstring = strdup("h");
    fh->hlen = 1;
    sftp_xfer* x = sftp_xfer_download_init(fh, 0);
    const std::string a(32768, 'a'), b(32768, 'b');
    std::string got;
    const char* d;
    int n;
    for (const std::string& reply :
         {DataReply(257, b), DataReply(256, a), DataReply(258, "tail"), EofReply(259)}) {
        sftp_pkt* p = sftp_pkt_from_wire(reply.data(), static_cast<int>(reply.size()));
        EXPECT_EQ(sftp_xfer_download_got(x, p), 1);
        while (sftp_xfer_download_data(x, &d, &n))
            got.append(d, static_cast<size_t>(n));
    }
    EXPECT_EQ(got, a + b + "tail");
    sftp_xfer_cleanup(x);
    sftp_handle_free(fh);
}

} // namespace
