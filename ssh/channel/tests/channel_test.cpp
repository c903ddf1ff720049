// The channel layer in process: ids, terminal modes, the pieces data leaves
// in and the writes they reach the socket in, the window refill, a forward's
// close after the data it still holds, the session-wide throttle of
// forwarded sockets and the special-command list.
#include "ssh/base/byte_order.h"
#include "ssh/channel/channel.h"
#include "ssh/testing/conn_fixture.h"

#include <cstring>

namespace {

using namespace ssh_testing;

class Channels : public ConnTest {
  protected:
    sshconn* Session() {
        sshconn* c = NewConn(2);
        c->state = SSH_STATE_SESSION;
        ssh2_channel_handlers_install(c);
        return c;
    }
    static std::string U32(uint32_t v) {
        unsigned char b[4];
        put_u32_be(b, v);
        return std::string(reinterpret_cast<char*>(b), 4);
    }
    static std::string Str(const std::string& s) {
        return U32(static_cast<uint32_t>(s.size())) + s;
    }
    // A server packet: the type byte and the fields.
    static void Deliver(sshconn* c, const std::string& payload) { DeliverPayload(c, payload); }
    // The payloads the client wrote (no cipher, no MAC) since the last call.
    std::vector<std::string> Sent() { return SentPayloads(sock_.written, &read_); }
    size_t read_ = 0;
};

TEST_F(Channels, TheLowestFreeIdIsReused) {
    sshconn* c = Session();
    std::vector<sshchan*> chans;
    for (int i = 0; i < 5; ++i)
        chans.push_back(ssh_chan_new(c, CHAN_PORT));
    EXPECT_EQ(chans[4]->local_id, 260u);
    ssh_chan_free(chans[3]);
    ssh_chan_free(chans[1]);
    EXPECT_EQ(ssh_chan_new(c, CHAN_PORT)->local_id, 257u);
    EXPECT_EQ(ssh_chan_new(c, CHAN_PORT)->local_id, 259u);
    EXPECT_EQ(ssh_chan_new(c, CHAN_PORT)->local_id, 261u);
    ssh_chan_free(chans[0]);
    EXPECT_EQ(ssh_alloc_channel_id(c), 256u);
}

TEST_F(Channels, TerminalModeValues) {
    struct Case {
        const char* mode;
        const char* value;
        int opcode; // -1: nothing added
        uint32_t sent;
    } cases[] = {
        {"INTR", "^C", 1, 3},   {"ERASE", "^?", 3, 127}, {"QUIT", "", 2, 255},
        {"KILL", "x", 4, 'x'},  {"EOF", "^<27>", 5, 27}, {"SUSP", "^", 10, '^'},
        {"ECHO", "yes", 53, 1}, {"ECHO", "off", 53, 0},  {"ISIG", "+", 50, 1},
        {"ICANON", "-", 51, 0}, {"IXON", "2", 38, 1},    {"PARODD", "0", 93, 0},
        {"NOSUCH", "1", -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + "=" + c.value);
        sshpkt* p = pkt2_begin(98);
        pkt_add_str_start(p);
        int before = p->length;
        ssh2_add_tty_mode(p, c.mode, c.value);
        if (c.opcode < 0) {
            EXPECT_EQ(p->length, before);
        } else {
            ASSERT_EQ(p->length, before + 5);
            EXPECT_EQ(p->data[before], c.opcode);
            EXPECT_EQ(get_u32_be(p->data + before + 1), c.sent);
        }
        pkt_free(p);
    }
}

TEST_F(Channels, DataWaitsForTheWindowAndLeavesInBoundedPieces) {
    sshconn* c = Session();
    c->mainchan = ssh_chan_new(c, CHAN_MAIN);
    c->mainchan->remote_id = 9;
    c->mainchan->remote_maxpkt = 100;
    std::string data(2000, 'd');
    sshb_send(c, data.data(), static_cast<int>(data.size()));
    LoopWaits(c);
    EXPECT_TRUE(Sent().empty()); // a window of 0 holds it all
    EXPECT_EQ(sshb_sendbuffer(c), 2000);
    Deliver(c, "\x5d" + U32(256) + U32(1000));
    size_t total = 0;
    for (const std::string& p : Sent()) {
        ASSERT_EQ(p[0], 94);
        std::string body = p.substr(9);
        EXPECT_LE(body.size(), 100u);
        EXPECT_EQ(get_u32_be(reinterpret_cast<const unsigned char*>(p.data() + 1)), 9u);
        total += body.size();
    }
    EXPECT_EQ(total, 1000u);
    EXPECT_EQ(sshb_sendbuffer(c), 1000);
    // A large window: the queue's 512-byte chunks bound the pieces.
    c->mainchan->remote_maxpkt = 0x4000;
    Deliver(c, "\x5d" + U32(256) + U32(0x10000));
    for (const std::string& p : Sent())
        EXPECT_LE(p.size() - 9, 512u);
    EXPECT_EQ(sshb_sendbuffer(c), 0);
}

// Bytes written onto an empty queue leave straight away, and what the window
// leaves over waits: either way the pieces are those of the queue's 512-byte
// chunks, cut by the window and the maximum packet wherever they fall.
TEST_F(Channels, PiecesAreTheQueuesWhereverTheWindowCutsThem) {
    struct Case {
        uint32_t maxpkt, window;
        std::vector<int> writes;
        std::vector<uint32_t> adjusts;
        // The piece sizes after the writes, then after each adjust.
        std::vector<std::vector<size_t>> pieces;
    };
    const Case cases[] = {
        {0x4000, 700, {2000}, {1000, 10000}, {{512, 188}, {324, 512, 164}, {300}}},
        {0x4000, 0, {2000}, {700, 1000, 10000}, {{}, {512, 188}, {324, 512, 164}, {300}}},
        {100, 250, {600}, {1000}, {{100, 100, 50}, {100, 100, 62, 88}}},
        {100, 0, {600}, {250, 1000}, {{}, {100, 100, 50}, {100, 100, 62, 88}}},
        {0x4000, 0, {300, 300}, {10000}, {{}, {512, 88}}},
        {0x4000, 10000, {300, 300}, {}, {{300, 300}}},
        {0x4000, 400, {300, 300}, {10000}, {{300, 100}, {200}}},
        {0x4000, 400, {500, 300}, {10000}, {{400}, {112, 288}}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.maxpkt << "/" << k.window << "/" << k.writes[0]);
        sshconn* c = Session();
        c->mainchan = ssh_chan_new(c, CHAN_MAIN);
        c->mainchan->remote_id = 9;
        c->mainchan->remote_maxpkt = k.maxpkt;
        c->mainchan->remote_window = k.window;
        std::string data, got;
        std::vector<std::vector<size_t>> seen;
        auto take = [&] {
            std::vector<size_t> sizes;
            for (const std::string& p : Sent()) {
                sizes.push_back(p.size() - 9);
                got += p.substr(9);
            }
            seen.push_back(sizes);
        };
        for (int n : k.writes) {
            std::string bytes;
            for (int i = 0; i < n; ++i)
                bytes += static_cast<char>(data.size() + i);
            data += bytes;
            sshb_send(c, bytes.data(), n);
        }
        LoopWaits(c);
        take();
        for (uint32_t more : k.adjusts) {
            Deliver(c, "\x5d" + U32(c->mainchan->local_id) + U32(more));
            take();
        }
        EXPECT_EQ(seen, k.pieces);
        EXPECT_EQ(got, data);
    }
}

TEST_F(Channels, AFlushReachesTheSocketInFewWritesWithTheSameBytes) {
    sshconn* c = Session();
    c->mainchan = ssh_chan_new(c, CHAN_MAIN);
    c->mainchan->remote_id = 9;
    c->mainchan->remote_maxpkt = 0x4000;
    c->mainchan->remote_window = 0x40000;
    std::string data;
    for (int i = 0; i < 100000; ++i)
        data += static_cast<char>(i * 7 + i / 251);
    sshb_send(c, data.data(), static_cast<int>(data.size()));
    // About 108 KB of packets: one write at the 64 KiB mark, one when the
    // loop is about to wait.
    EXPECT_EQ(sock_.writes, 1);
    LoopWaits(c);
    EXPECT_EQ(sock_.writes, 2);
    std::string got;
    for (const std::string& p : Sent()) {
        ASSERT_EQ(p[0], 94);
        EXPECT_LE(p.size() - 9, 512u);
        got += p.substr(9);
    }
    EXPECT_EQ(got, data);

    // A socket closed while a batch holds packets gets them first.
    int before = sock_.writes;
    pkt2_batch_begin(c);
    sshpkt* p = pkt2_begin(SSH2_MSG_IGNORE);
    pkt_add_str_start(p);
    pkt2_send(c, p);
    EXPECT_EQ(sock_.writes, before);
    ssh_teardown(c, 0);
    pkt2_batch_end(c);
    EXPECT_TRUE(sock_.closed);
    std::vector<std::string> last = Sent();
    ASSERT_EQ(last.size(), 1u);
    EXPECT_EQ(last[0][0], SSH2_MSG_IGNORE);
}

TEST_F(Channels, UnthrottleRefillsTheMainWindowOnlyBelowHalf) {
    sshconn* c = Session();
    c->mainchan = ssh_chan_new(c, CHAN_MAIN);
    c->mainchan->remote_id = 4;
    c->mainchan->local_window = 0x900;
    sshb_unthrottle(c, 0x3000); // 0x900 is at least half of 0x1000
    EXPECT_TRUE(Sent().empty());
    c->mainchan->local_window = 0x700;
    sshb_unthrottle(c, 0x3000);
    std::vector<std::string> sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], "\x5d" + U32(4) + U32(0x1000 - 0x700));
    EXPECT_EQ(c->mainchan->local_window, 0x1000u);
}

TEST_F(Channels, TheSessionThrottleFreezesForwardedSocketsUntilReleased) {
    sshconn* c = Session();
    CaptureSocket quiet = MakeCapture(), busy = MakeCapture();
    sshchan* a = ssh_chan_new_port(c, reinterpret_cast<net_sock>(&quiet));
    sshchan* b = ssh_chan_new_port(c, reinterpret_cast<net_sock>(&busy));
    a->kind = b->kind = CHAN_PORT;
    a->half_open = b->half_open = false;
    byte_queue_add(&b->out, "held", 4); // its own window holds it
    ssh_throttle_channels(c, 1, 0x9000);
    EXPECT_EQ(quiet.frozen, 1);
    EXPECT_EQ(busy.frozen, 1);
    EXPECT_EQ(sshb_sendbuffer(c), 0x9000);
    ssh_throttle_channels(c, 0, 0);
    EXPECT_EQ(quiet.frozen, 0);
    EXPECT_EQ(busy.frozen, 1);
    a->sock = b->sock = nullptr; // the sockets are the test's
}

TEST_F(Channels, AForwardClosedWhileItsOpenWasOnItsWaySendsItsCloseAtTheConfirmation) {
    sshconn* c = Session();
    sshchan* ch = ssh_chan_new_port(c, nullptr);
    ssh_open_forward(ch, "example.org", 80);
    Sent();
    fwdchan_close(ch); // half-open: nothing goes yet
    EXPECT_TRUE(Sent().empty());
    EXPECT_TRUE(Logged("Forwarded port closed"));
    Deliver(c, "\x5b" + U32(256) + U32(77) + U32(0x4000) + U32(0x4000));
    std::vector<std::string> sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], "\x61" + U32(77));
    // The server's CLOSE frees it; the session goes on with SshNoShell.
    c->cfg.ssh_no_shell = 1;
    Deliver(c, "\x61" + U32(256));
    EXPECT_TRUE(Sent().empty());
    EXPECT_EQ(ssh_chan_count(c), 0);
    EXPECT_NE(c->state, SSH_STATE_CLOSED);
}

// A forward whose local end goes while its data still waits for window:
// the data leaves as the window opens, the close only after all of it.
TEST_F(Channels, AForwardClosedWithDataWaitingForWindowSendsItBeforeTheClose) {
    for (bool opening : {false, true}) {
        SCOPED_TRACE(opening ? "closed while opening" : "open");
        sshconn* c = Session();
        sshchan* ch = ssh_chan_new_port(c, nullptr);
        if (opening) {
            ssh_open_forward(ch, "example.org", 80);
        } else {
            ch->half_open = false;
            ch->kind = CHAN_PORT;
            ch->remote_id = 77;
            ch->remote_window = 100;
            ch->remote_maxpkt = 0x4000;
        }
        Sent();
        std::string data;
        for (int i = 0; i < 300; ++i)
            data += static_cast<char>('a' + i % 26);
        fwdchan_write(ch, data.data(), static_cast<int>(data.size()));
        fwdchan_close(ch);
        fwdchan_close(ch); // the server's EOF on its way: nothing more
        EXPECT_TRUE(Logged("Forwarded port closed"));
        std::string got;
        int closes = 0;
        auto take = [&] {
            for (const std::string& p : Sent()) {
                if (p[0] == 94) {
                    EXPECT_EQ(closes, 0) << "data after the close";
                    got += p.substr(9);
                } else if (p == "\x61" + U32(77)) {
                    ++closes;
                }
            }
        };
        if (opening) Deliver(c, "\x5b" + U32(256) + U32(77) + U32(100) + U32(0x4000));
        take();
        EXPECT_EQ(got, data.substr(0, 100));
        EXPECT_EQ(closes, 0);
        Deliver(c, "\x5d" + U32(256) + U32(150));
        take();
        EXPECT_EQ(got, data.substr(0, 250));
        EXPECT_EQ(closes, 0);
        Deliver(c, "\x5d" + U32(256) + U32(1000));
        take();
        EXPECT_EQ(got, data);
        EXPECT_EQ(closes, 1);
        Deliver(c, "\x61" + U32(256));
        EXPECT_TRUE(Sent().empty());
        EXPECT_EQ(ssh_chan_count(c), 0);
    }
}

TEST_F(Channels, SpecialCommandList) {
    sshconn* c = Session();
    auto codes = [&] {
        std::vector<int> out;
        auto* list = static_cast<const special_cmd*>(sshb_specials(c));
        if (!list) return out;
        for (int depth = 0, i = 0;; ++i) {
            out.push_back(list[i].code);
            if (list[i].code == 32) ++depth;
            if (list[i].code == 33 && depth-- == 0) break;
        }
        return out;
    };
    EXPECT_EQ(codes(), (std::vector<int>{6, 17, 33}));
    c->mainchan = ssh_chan_new(c, CHAN_MAIN);
    EXPECT_EQ(codes(), (std::vector<int>{6,  17, 31, 1,  23, 28, 24, 26, 21, 32,
                                         18, 19, 20, 22, 25, 27, 29, 30, 33, 33}));
    c->version = 1;
    c->bugs = BUG_CHOKES_ON_SSH1_IGNORE;
    EXPECT_TRUE(codes().empty());
}

} // namespace
