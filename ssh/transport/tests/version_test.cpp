// The version exchange against chosen server lines: banners, the protocol
// choice for every "SshProt" value, the own line, the peer-bug table, and
// the transport-level handlers that it installs.
#include "ssh/base/byte_order.h"
#include "ssh/testing/conn_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace ssh_testing;

namespace {

const char kOwn2[] = "SSH-2.0-Vireo_Local:_May__2_2013_13:42:09\r\n";

std::vector<int>* seen_types;
int RecordTransport(sshconn*, const char*, int, sshpkt* p) {
    if (p && seen_types) seen_types->push_back(p->type);
    return 0;
}

class VersionTest : public ConnTest {
  protected:
    sshconn* Exchange(const std::string& server, int sshprot) {
        sshconn* c = NewConn(0);
        c->cfg.sshprot = sshprot;
        c->transport = RecordTransport;
        ssh_feed_input(c, reinterpret_cast<const unsigned char*>(server.data()),
                       static_cast<int>(server.size()));
        return c;
    }
};

TEST_F(VersionTest, ProtocolChoiceAndOwnLineForEachSetting) {
    const std::string own1_5 = "SSH-1.5-Vireo_Local:_May__2_2013_13:42:09\n";
    const std::string own1_3 = "SSH-1.3-Vireo_Local:_May__2_2013_13:42:09\n";
    const char* need1 = "SSH protocol version 1 required by user but not provided by server";
    const char* need2 = "SSH protocol version 2 required by user but not provided by server";
    struct Row {
        const char* server;
        int sshprot;
        int version; // 0: refused
        std::string own;
        const char* fatal;
    } rows[] = {
        {"2.0", 0, 0, "", need1},        {"2.0", 1, 2, kOwn2, nullptr},
        {"2.0", 2, 2, kOwn2, nullptr},   {"2.0", 3, 2, kOwn2, nullptr},
        {"1.99", 0, 1, own1_5, nullptr}, {"1.99", 1, 1, own1_5, nullptr},
        {"1.99", 2, 2, kOwn2, nullptr},  {"1.99", 3, 2, kOwn2, nullptr},
        {"1.5", 0, 1, own1_5, nullptr},  {"1.5", 1, 1, own1_5, nullptr},
        {"1.5", 2, 1, own1_5, nullptr},  {"1.5", 3, 0, "", need2},
        {"1.3", 0, 1, own1_3, nullptr},  {"1.3", 1, 1, own1_3, nullptr},
        {"1.3", 2, 1, own1_3, nullptr},  {"1.3", 3, 0, "", need2},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.server) + " SshProt " + std::to_string(r.sshprot));
        Fatals().clear();
        Lines().clear();
        sock_.written.clear();
        std::string line = std::string("SSH-") + r.server + "-TestServer_1.0\r\n";
        sshconn* c = Exchange(line, r.sshprot);
        EXPECT_TRUE(Logged(std::string("Server version: SSH-") + r.server + "-TestServer_1.0"));
        if (!r.version) {
            ASSERT_EQ(Fatals().size(), 1u);
            EXPECT_EQ(Fatals()[0], r.fatal);
            EXPECT_EQ(c->state, SSH_STATE_CLOSED);
            EXPECT_EQ(sock_.written, "");
            continue;
        }
        EXPECT_TRUE(Fatals().empty());
        EXPECT_EQ(c->version, r.version);
        EXPECT_EQ(c->state, SSH_STATE_INTERMED);
        EXPECT_EQ(sock_.written, r.own);
        EXPECT_TRUE(Logged("Using SSH protocol version " + std::to_string(r.version)));
        if (r.version == 2) {
            EXPECT_STREQ(c->v_c, "SSH-2.0-Vireo_Local:_May__2_2013_13:42:09");
            EXPECT_EQ(std::string(c->v_s), line.substr(0, line.size() - 2));
        }
    }
}

TEST_F(VersionTest, BannersAreSkippedAndSshMidLineIsNoVersionLine) {
    std::vector<int> types;
    seen_types = &types;
    // A first packet in the same block reaches the transport.
    std::string kexinit(16, '\0');
    put_u32_be(reinterpret_cast<unsigned char*>(kexinit.data()), 12);
    kexinit[4] = 10;
    kexinit[5] = 20;
    sshconn* c = Exchange("Welcome\r\nnot SSH-1.5-x\r\nSS\nSSH-2.0-Real\r\n" + kexinit, 2);
    seen_types = nullptr;
    EXPECT_TRUE(Fatals().empty());
    EXPECT_EQ(c->version, 2);
    EXPECT_STREQ(c->v_s, "SSH-2.0-Real");
    EXPECT_EQ(types, std::vector<int>{20});
}

TEST_F(VersionTest, OverlongVersionLineEndsTheConnection) {
    std::string ok = "SSH-2.0-" + std::string(255 - 8, 'a') + "\n";
    sshconn* c = Exchange(ok, 2);
    EXPECT_TRUE(Fatals().empty());
    EXPECT_EQ(c->version, 2);
    std::string longer = "SSH-2.0-" + std::string(256 - 8, 'a') + "\n";
    c = Exchange(longer, 2);
    ASSERT_EQ(Fatals().size(), 1u);
    EXPECT_EQ(Fatals()[0], "Server's version line is longer than 255 characters");
    EXPECT_EQ(c->state, SSH_STATE_CLOSED);
}

TEST(VersionCmp, MajorThenMinorNumerically) {
    EXPECT_LT(ssh_version_cmp("1.5", "2.0"), 0);
    EXPECT_LT(ssh_version_cmp("1.99", "2.0"), 0);
    EXPECT_EQ(ssh_version_cmp("1.99", "1.99"), 0);
    EXPECT_GT(ssh_version_cmp("1.10", "1.9"), 0);
    EXPECT_GT(ssh_version_cmp("2.0", "1.99"), 0);
    EXPECT_EQ(ssh_version_cmp("2", "2.0"), 0);
}

TEST_F(VersionTest, PeerBugTableInEachMode) {
    struct Row {
        const char* software;
        int sshcfg::*setting;
        unsigned flag;
        const char* line;
    } rows[] = {
        {"1.2.18", &sshcfg::sshbug_ignore1, BUG_CHOKES_ON_SSH1_IGNORE,
         "We believe remote version has SSH-1 ignore bug"},
        {"OSU_1.5alpha4", &sshcfg::sshbug_ignore1, BUG_CHOKES_ON_SSH1_IGNORE,
         "We believe remote version has SSH-1 ignore bug"},
        {"OSU_1.4alpha3", &sshcfg::sshbug_plainpw1, BUG_NEEDS_SSH1_PLAIN_PASSWORD,
         "We believe remote version needs a plain SSH-1 password"},
        {"Cisco-1.25", &sshcfg::sshbug_rsa1, BUG_CHOKES_ON_RSA,
         "We believe remote version can't handle SSH-1 RSA authentication"},
        {"2.1.0 SecureCRT", &sshcfg::sshbug_hmac2, BUG_SSH2_HMAC,
         "We believe remote version has SSH-2 HMAC bug"},
        {"2.1 x", &sshcfg::sshbug_hmac2, BUG_SSH2_HMAC,
         "We believe remote version has SSH-2 HMAC bug"},
        {"2.0.10 x", &sshcfg::sshbug_derivekey2, BUG_SSH2_DERIVEKEY,
         "We believe remote version has SSH-2 key-derivation bug"},
        {"OpenSSH_3.1p1", &sshcfg::sshbug_rsapad2, BUG_SSH2_RSA_PADDING,
         "We believe remote version has SSH-2 RSA padding bug"},
        {"OpenSSH_2.2.0", &sshcfg::sshbug_pksessid2, BUG_SSH2_PK_SESSIONID,
         "We believe remote version has SSH-2 public-key-session-ID bug"},
        {"WeOnlyDo-2.1", &sshcfg::sshbug_rekey2, BUG_SSH2_REKEY,
         "We believe remote version has SSH-2 rekey bug"},
        {"Sun_SSH_1.0.1", &sshcfg::sshbug_rekey2, BUG_SSH2_REKEY,
         "We believe remote version has SSH-2 rekey bug"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.software);
        for (int mode : {TRI_AUTO, TRI_YES, TRI_NO}) {
            for (bool matching : {true, false}) {
                Lines().clear();
                sshconn* c = NewConn(0);
                c->cfg.*r.setting = mode;
                ssh_detect_bugs(
                    c,
                    (std::string("SSH-1.99-") + (matching ? r.software : "Unrelated_9.9")).c_str());
                bool want = mode == TRI_YES || (mode == TRI_AUTO && matching);
                EXPECT_EQ((c->bugs & r.flag) != 0, want) << mode << matching;
                EXPECT_EQ(Logged(r.line), want);
            }
        }
    }
    // OpenSSH 2.5.2 has two; VShell is spared the HMAC bug.
    sshconn* c = NewConn(0);
    ssh_detect_bugs(c, "SSH-2.0-OpenSSH_2.5.2p2");
    EXPECT_EQ(c->bugs, unsigned(BUG_SSH2_RSA_PADDING | BUG_SSH2_REKEY));
    ssh_detect_bugs(c, "SSH-2.0-2.1.0 VShell");
    EXPECT_EQ(c->bugs, 0u);
}

// Transport-level handlers.

std::string Plain(int type, const std::string& body) {
    std::string payload = std::string(1, static_cast<char>(type)) + body;
    int pad = 4;
    while ((5 + payload.size() + pad) % 8)
        ++pad;
    std::string s(4, '\0');
    put_u32_be(reinterpret_cast<unsigned char*>(s.data()),
               static_cast<uint32_t>(1 + payload.size() + pad));
    s += static_cast<char>(pad);
    s += payload;
    s += std::string(static_cast<size_t>(pad), '\0');
    return s;
}

std::string Str(const std::string& s) {
    std::string out(4, '\0');
    put_u32_be(reinterpret_cast<unsigned char*>(out.data()), static_cast<uint32_t>(s.size()));
    return out + s;
}

std::string U32(uint32_t v) {
    std::string out(4, '\0');
    put_u32_be(reinterpret_cast<unsigned char*>(out.data()), v);
    return out;
}

class HandlerTest : public ConnTest {
  protected:
    void Feed(sshconn* c, const std::string& bytes) {
        ssh_feed_input(c, reinterpret_cast<const unsigned char*>(bytes.data()),
                       static_cast<int>(bytes.size()));
    }
};

TEST_F(HandlerTest, DisconnectWithEachKindOfReason) {
    struct Row {
        uint32_t code;
        const char* log;
        const char* fatal;
    } rows[] = {
        {2, "Received disconnect message (protocol error)",
         "Server sent disconnect message\ntype 2 (protocol error):\n\"bye now\""},
        {15, "Received disconnect message (illegal user name)",
         "Server sent disconnect message\ntype 15 (illegal user name):\n\"bye now\""},
        {99, "Received disconnect message (unknown type 99)",
         "Server sent disconnect message\ntype 99 (unknown):\n\"bye now\""},
    };
    for (const Row& r : rows) {
        Fatals().clear();
        Lines().clear();
        sshconn* c = NewConn();
        Feed(c, Plain(1, U32(r.code) + Str("bye now") + Str("en")));
        EXPECT_TRUE(Logged(r.log)) << r.code;
        EXPECT_TRUE(Logged("Disconnection message text: bye now"));
        ASSERT_EQ(Fatals().size(), 1u);
        EXPECT_EQ(Fatals()[0], r.fatal);
        EXPECT_EQ(c->state, SSH_STATE_CLOSED);
        EXPECT_TRUE(sock_.closed);
    }
}

TEST_F(HandlerTest, DebugIsLoggedIgnoreDroppedUnknownTypesAnsweredUnimplemented) {
    sshconn* c = NewConn();
    Feed(c, Plain(4, std::string(1, '\1') + Str("hello there") + Str("")) + Plain(2, Str("x")) +
                Plain(200, "zz"));
    EXPECT_TRUE(Logged("Remote debug message: hello there"));
    EXPECT_TRUE(Fatals().empty());
    // UNIMPLEMENTED (3) naming the third packet's sequence number, 2.
    sshconn* peer = NewConn();
    const unsigned char* p = reinterpret_cast<const unsigned char*>(sock_.written.data());
    int n = static_cast<int>(sock_.written.size());
    sshpkt* reply = pkt2_read(peer, &p, &n);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->type, 3);
    EXPECT_EQ(pkt_get_u32(reply), 2u);
    pkt_free(reply);
}

TEST_F(HandlerTest, IgnoreSpecialsSendAnEmptyIgnore) {
    for (int code : {6, 15}) {
        sock_.written.clear();
        sshconn* c = NewConn();
        sshb_special(c, code);
        sshconn* peer = NewConn();
        const unsigned char* p = reinterpret_cast<const unsigned char*>(sock_.written.data());
        int n = static_cast<int>(sock_.written.size());
        sshpkt* got = pkt2_read(peer, &p, &n);
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(got->type, 2);
        pkt_free(got);
    }
    // Nothing before the version exchange, nothing on SSH-1 with the ignore bug.
    sock_.written.clear();
    sshconn* early = NewConn(0);
    sshb_special(early, 6);
    sshconn* old = NewConn(1);
    old->bugs = BUG_CHOKES_ON_SSH1_IGNORE;
    sshb_special(old, 6);
    EXPECT_EQ(sock_.written, "");
}

TEST_F(HandlerTest, FrozenInputWaitsAndNothingIsLost) {
    std::vector<int> types;
    seen_types = &types;
    sshconn* c = NewConn();
    c->transport = RecordTransport;
    ssh_throttle_conn(c, 1);
    EXPECT_EQ(sock_.frozen, 1);
    std::string bytes = Plain(20, "a") + Plain(21, "b") + Plain(30, "c");
    Feed(c, bytes.substr(0, 7));
    Feed(c, bytes.substr(7));
    EXPECT_TRUE(types.empty());
    EXPECT_EQ(c->queued_incoming.total, bytes.size());
    ssh_throttle_conn(c, 1);
    ssh_throttle_conn(c, -1);
    EXPECT_EQ(sock_.frozen, 1); // still one count
    ssh_throttle_conn(c, -1);
    EXPECT_EQ(sock_.frozen, 0);
    drain_frozen_input(c);
    seen_types = nullptr;
    EXPECT_EQ(types, (std::vector<int>{20, 21, 30}));
    EXPECT_EQ(c->queued_incoming.total, 0u);
}

TEST_F(HandlerTest, BacklogAboveTheLimitThrottlesAllAndSentReleases) {
    sshconn* c = NewConn();
    sock_.backlog = 0x8001;
    pkt2_write(c, pkt2_begin(94));
    EXPECT_TRUE(c->throttled_all);
    EXPECT_EQ(c->overall_bufsize, 0x8001);
    ssh_plug_ops.sent(reinterpret_cast<plug>(&c->plug_fn), 0x8000);
    EXPECT_TRUE(c->throttled_all);
    ssh_plug_ops.sent(reinterpret_cast<plug>(&c->plug_fn), 0x7FFF);
    EXPECT_FALSE(c->throttled_all);
}

TEST_F(HandlerTest, ClosingTextsAndExitCodes) {
    struct Row {
        bool expected, clean;
        const char* error;
        const char* text;
        bool fatal;
        int exitcode;
    } rows[] = {
        {false, false, nullptr, "Server unexpectedly closed network connection", true, -1},
        {true, false, nullptr, "Server closed network connection", true, -1},
        {true, true, nullptr, "Server closed network connection", false, 0},
        {false, false, "Network error: Connection reset by peer",
         "Network error: Connection reset by peer", true, -1},
    };
    for (const Row& r : rows) {
        Fatals().clear();
        Lines().clear();
        sshconn* c = NewConn();
        c->close_expected = r.expected;
        c->clean_exit = r.clean;
        ssh_plug_ops.closing(reinterpret_cast<plug>(&c->plug_fn), r.error, 0, 0);
        EXPECT_TRUE(Logged(r.text)) << r.text;
        EXPECT_EQ(Fatals().size(), r.fatal ? 1u : 0u) << r.text;
        EXPECT_EQ(c->exitcode, r.exitcode);
        EXPECT_EQ(c->state, SSH_STATE_CLOSED);
    }
}

TEST_F(HandlerTest, DisconnectSendsTheMessageAndClosesCleanly) {
    sshconn* c = NewConn();
    ssh_disconnect(c, nullptr, "Session finished", 11, 1);
    EXPECT_TRUE(Logged("Disconnected: Session finished"));
    EXPECT_TRUE(Fatals().empty());
    EXPECT_EQ(c->exitcode, 0);
    sshconn* peer = NewConn();
    const unsigned char* p = reinterpret_cast<const unsigned char*>(sock_.written.data());
    int n = static_cast<int>(sock_.written.size());
    sshpkt* got = pkt2_read(peer, &p, &n);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->type, 1);
    EXPECT_EQ(pkt_get_u32(got), 11u);
    const char* s;
    int len;
    pkt_get_str(got, &s, &len);
    EXPECT_EQ(std::string(s, len), "Session finished");
    pkt_get_str(got, &s, &len);
    EXPECT_EQ(std::string(s, len), "en");
    pkt_free(got);
}

} // namespace

namespace {

class KeepaliveTest : public HandlerTest {
  protected:
    ce::testing::FreshDevice fast_{"200"};
    void WaitPast(uint32_t tick) {
        while (static_cast<int32_t>(GetTickCount() - tick) <= 0) {
        }
    }
};

TEST_F(KeepaliveTest, TimerSendsIgnoreAndTeardownCancelsIt) {
    sshconn* c = NewConn(0);
    c->cfg.ping_interval = 1;
    c->transport = [](sshconn*, const char*, int, sshpkt*) { return 0; };
    Feed(c, "SSH-2.0-Peer\r\n");
    ASSERT_NE(c->keepalive, nullptr);
    ASSERT_TRUE(c->keepalive->armed);
    size_t own = sock_.written.size();
    WaitPast(c->keepalive->next);
    uint32_t next;
    timer_run_due(GetTickCount(), &next);
    ASSERT_GT(sock_.written.size(), own);
    sshconn* peer = NewConn();
    std::string sent = sock_.written.substr(own);
    const unsigned char* p = reinterpret_cast<const unsigned char*>(sent.data());
    int n = static_cast<int>(sent.size());
    sshpkt* got = pkt2_read(peer, &p, &n);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->type, 2);
    pkt_free(got);
    // Armed again; a teardown leaves the pending timer to be discarded.
    ASSERT_TRUE(c->keepalive->armed);
    uint32_t due = c->keepalive->next;
    size_t before = sock_.written.size();
    ssh_teardown(c, 0);
    WaitPast(due);
    timer_run_due(GetTickCount(), &next);
    EXPECT_EQ(sock_.written.size(), before);
}

// A reconfiguration that sets an interval starts the keep-alives; one that
// clears it stops them.
TEST_F(KeepaliveTest, ReconfigurationStartsAndStopsThem) {
    sshconn* c = NewConn(0);
    c->cfg.ping_interval = 0;
    c->transport = [](sshconn*, const char*, int, sshpkt*) { return 0; };
    Feed(c, "SSH-2.0-Peer\r\n");
    ASSERT_NE(c->keepalive, nullptr);
    EXPECT_FALSE(c->keepalive->armed);
    sshcfg cfg = c->cfg;
    cfg.ping_interval = 1;
    sshb_reconfig(c, &cfg);
    ASSERT_TRUE(c->keepalive->armed);
    size_t own = sock_.written.size();
    WaitPast(c->keepalive->next);
    uint32_t next;
    timer_run_due(GetTickCount(), &next);
    EXPECT_GT(sock_.written.size(), own);

    uint32_t due = c->keepalive->next;
    cfg.ping_interval = 0;
    sshb_reconfig(c, &cfg);
    EXPECT_FALSE(c->keepalive->armed);
    size_t before = sock_.written.size();
    WaitPast(due);
    timer_run_due(GetTickCount(), &next);
    EXPECT_EQ(sock_.written.size(), before);
}

} // namespace

namespace {

class SessionTest : public ConnTest {};

TEST_F(SessionTest, InitLooksUpConnectsAndCountsTheSession) {
    sshcfg cfg;
    settings_load("Default Settings", &cfg);
    void* handle = nullptr;
    char* realhost = nullptr;
    int before = ssh_live_sessions();
    // Port -1 is 22; whether anything listens there does not matter here.
    const char* err = sshb_init(nullptr, &handle, &cfg, "127.0.0.1", -1, &realhost, 1, 0);
    ASSERT_EQ(err, nullptr);
    EXPECT_STREQ(realhost, "127.0.0.1");
    std::free(realhost);
    EXPECT_TRUE(Logged("Looking up host \"127.0.0.1\""));
    EXPECT_TRUE(Logged("Connecting to 127.0.0.1 port 22"));
    EXPECT_EQ(ssh_live_sessions(), before + 1);
    EXPECT_EQ(sshb_connected(handle), 1);
    EXPECT_EQ(sshb_cfg_info(handle), 0);
    int ldisc = 0;
    sshb_set_ldisc(handle, &ldisc);
    EXPECT_EQ(static_cast<sshconn*>(handle)->ldisc, &ldisc);
    sshb_free(handle);
    EXPECT_EQ(ssh_live_sessions(), before);

    cfg.addressfamily = 1;
    realhost = nullptr;
    err = sshb_init(nullptr, &handle, &cfg, "no-such-host.invalid", 22, &realhost, 1, 0);
    EXPECT_STREQ(err, "Host does not exist");
    EXPECT_TRUE(Logged("Looking up host \"no-such-host.invalid\" (IPv4)"));
    EXPECT_EQ(ssh_live_sessions(), before);
    sshb_free(handle);
    std::free(realhost);
}

} // namespace
