// The key exchange in the process: negotiation against server KEXINITs, the
// group and reply readers, the fixed groups, key derivation, the private
// exponent's size, and the re-exchange reasons of changed settings.
#include "ssh/base/byte_order.h"
#include "ssh/base/text.h"
#include "ssh/crypto/ciphers.h"
#include "ssh/crypto/hmac.h"
#include "ssh/crypto/keys.h"
#include "ssh/transport/kex_dh.h"
#include "ssh/transport/kex_state.h"
#include "ssh/testing/conn_fixture.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/sha.h>

#include <cstring>
#include <string>
#include <vector>

using namespace ssh_testing;

namespace {

std::string Str(const std::string& s) {
    unsigned char len[4];
    put_u32_be(len, static_cast<uint32_t>(s.size()));
    return std::string(reinterpret_cast<char*>(len), 4) + s;
}

// A packet as the reader leaves it: payload from offset 5, read position
// after the type byte.
sshpkt* Incoming(const std::string& payload) {
    sshpkt* p = pkt_new();
    pkt_ensure(p, static_cast<int>(payload.size()) + 5);
    std::memcpy(p->data + 5, payload.data(), payload.size());
    p->length = static_cast<int>(payload.size()) + 5;
    p->type = static_cast<unsigned char>(payload[0]);
    p->readpos = 6;
    return p;
}

struct ServerLists {
    std::string kex = "diffie-hellman-group14-sha1";
    std::string hostkey = "ssh-rsa";
    std::string cs = "aes128-ctr", sc = "aes128-ctr";
    std::string csmac = "hmac-sha1", scmac = "hmac-sha1";
    std::string cscomp = "none", sccomp = "none";
    bool follows = false;
    int missing_from = 99; // lists from this index on are left out
};

std::string Kexinit(const ServerLists& l) {
    std::string p = "\x14" + std::string(16, 'c');
    const std::string* lists[] = {&l.kex,   &l.hostkey, &l.cs,     &l.sc,
                                  &l.csmac, &l.scmac,   &l.cscomp, &l.sccomp};
    for (int i = 0; i < 8; ++i)
        if (i < l.missing_from) p += Str(*lists[i]);
    if (l.missing_from < 99) return p;
    p += Str("") + Str("") + std::string(1, l.follows ? 1 : 0) + std::string(4, '\0');
    return p;
}

class KexNegotiationTest : public ConnTest {
  protected:
    kex_offer offer_{};
    sshcfg cfg_{};
    void SetUp() override {
        ConnTest::SetUp();
        settings_load("Default Settings", &cfg_);
    }
    std::string Negotiate(const ServerLists& l, kex_choice* ch, unsigned bugs = 0) {
        kex_build_offer(&cfg_, &offer_);
        sshpkt* p = Incoming(Kexinit(l));
        char* err = kex_negotiate(&offer_, bugs, p, ch);
        pkt_free(p);
        std::string e = err ? err : "";
        std::free(err);
        return e;
    }
};

TEST_F(KexNegotiationTest, WinnersFollowTheClientsOrderAndMarkTheWarningLine) {
    kex_choice ch;
    ServerLists l;
    l.kex = "diffie-hellman-group1-sha1,diffie-hellman-group14-sha1";
    l.cs = "3des-cbc,aes128-cbc";
    l.sc = "arcfour128,blowfish-cbc";
    l.csmac = "hmac-md5,hmac-sha1-96";
    ASSERT_EQ(Negotiate(l, &ch), "");
    EXPECT_EQ(ch.kex, &ssh_dh_group14_sha1);
    EXPECT_STREQ(ch.cscipher->name, "aes128-cbc");
    EXPECT_STREQ(ch.sccipher->name, "blowfish-cbc");
    EXPECT_EQ(ch.csmac, &ssh_hmac_sha1_96);
    EXPECT_EQ(ch.scmac, &ssh_hmac_sha1);
    // The default order's warning lines are last, or before Arcfour alone.
    EXPECT_FALSE(ch.warn_kex);
    EXPECT_FALSE(ch.warn_cscipher);

    // Group 14, warning line, group 1, group exchange: group 1 lies past the line.
    cfg_.ssh_kexlist[0] = KEX_DHGROUP14;
    cfg_.ssh_kexlist[1] = KEX_WARN;
    cfg_.ssh_kexlist[2] = KEX_DHGROUP1;
    cfg_.ssh_kexlist[3] = KEX_DHGEX;
    l.kex = "diffie-hellman-group1-sha1";
    l.cs = l.sc = "arcfour256";
    ASSERT_EQ(Negotiate(l, &ch), "");
    EXPECT_EQ(ch.kex, &ssh_dh_group1_sha1);
    EXPECT_TRUE(ch.warn_kex);
    EXPECT_TRUE(ch.warn_cscipher);
    EXPECT_TRUE(ch.warn_sccipher);

    // Single DES only with SSH2DES on.
    l.kex = "diffie-hellman-group1-sha1";
    l.cs = "des-cbc@ssh.com";
    EXPECT_EQ(Negotiate(l, &ch),
              "Couldn't agree a client-to-server cipher (available: des-cbc@ssh.com)");
    cfg_.ssh2_des_cbc = 1;
    ASSERT_EQ(Negotiate(l, &ch), "");
    EXPECT_EQ(ch.cscipher, &ssh_des_cbc_alias);
}

TEST_F(KexNegotiationTest, HmacBugSelectsTheShortKeyVariants) {
    kex_choice ch;
    ServerLists l;
    l.scmac = "hmac-sha1-96";
    ASSERT_EQ(Negotiate(l, &ch, BUG_SSH2_HMAC), "");
    EXPECT_EQ(ch.csmac, &ssh_hmac_sha1_buggy);
    EXPECT_EQ(ch.scmac, &ssh_hmac_sha1_96_buggy);
}

TEST_F(KexNegotiationTest, GuessRuleAndTheGuessedPacket) {
    struct Row {
        const char* kex;
        const char* hostkey;
        bool follows;
        bool right;
        bool ignore;
    } rows[] = {
        {"diffie-hellman-group-exchange-sha256,diffie-hellman-group14-sha1", "ssh-rsa", true, true,
         false},
        {"diffie-hellman-group14-sha1,diffie-hellman-group-exchange-sha256", "ssh-rsa", true, false,
         true},
        {"diffie-hellman-group-exchange-sha256", "ssh-dss,ssh-rsa", true, false, true},
        {"diffie-hellman-group14-sha1", "ssh-rsa", false, false, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.kex) + " " + r.hostkey);
        kex_choice ch;
        ServerLists l;
        l.kex = r.kex;
        l.hostkey = r.hostkey;
        l.follows = r.follows;
        ASSERT_EQ(Negotiate(l, &ch), "");
        EXPECT_EQ(ch.guess_right, r.right);
        EXPECT_EQ(ch.ignore_next, r.ignore);
    }
}

TEST_F(KexNegotiationTest, EachListWithNothingInCommon) {
    struct Row {
        int list;
        const char* value;
        const char* error;
    } rows[] = {
        {0, "curve25519-sha256",
         "Couldn't agree a key exchange algorithm (available: curve25519-sha256)"},
        {1, "ssh-ed25519", "Couldn't agree a host key algorithm (available: ssh-ed25519)"},
        {2, "chacha20-poly1305@openssh.com",
         "Couldn't agree a client-to-server cipher (available: chacha20-poly1305@openssh.com)"},
        {3, "aes128-gcm@openssh.com",
         "Couldn't agree a server-to-client cipher (available: aes128-gcm@openssh.com)"},
        {4, "hmac-sha2-256",
         "Couldn't agree a client-to-server MAC algorithm (available: hmac-sha2-256)"},
        {5, "umac-64@openssh.com",
         "Couldn't agree a server-to-client MAC algorithm (available: umac-64@openssh.com)"},
        {6, "zlib@openssh.com",
         "Couldn't agree a client-to-server compression method (available: zlib@openssh.com)"},
        {7, "", "Couldn't agree a server-to-client compression method (available: )"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.error);
        ServerLists l;
        std::string* lists[] = {&l.kex,   &l.hostkey, &l.cs,     &l.sc,
                                &l.csmac, &l.scmac,   &l.cscomp, &l.sccomp};
        *lists[r.list] = r.value;
        kex_choice ch;
        EXPECT_EQ(Negotiate(l, &ch), r.error);
    }
    // A KEXINIT cut short names no list.
    ServerLists l;
    l.missing_from = 2;
    kex_choice ch;
    EXPECT_EQ(Negotiate(l, &ch), "Couldn't agree a client-to-server cipher (available: (null))");
}

// Every list agreed but the tail missing: the packet is refused as truncated.
TEST_F(KexNegotiationTest, AKexinitShortAfterItsListsIsTruncated) {
    ServerLists l;
    l.missing_from = 8;
    const std::string lists = Kexinit(l);
    kex_build_offer(&cfg_, &offer_);
    for (const std::string& payload : {lists, lists + Str("") + Str(""), lists + Str("")}) {
        SCOPED_TRACE(payload.size());
        sshpkt* p = Incoming(payload);
        kex_choice ch;
        char* err = kex_negotiate(&offer_, 0, p, &ch);
        EXPECT_STREQ(err, "Server sent truncated SSH-2 message type 20");
        std::free(err);
        pkt_free(p);
    }
}

TEST_F(KexNegotiationTest, OwnKexinitListsEveryCandidateInOrder) {
    cfg_.ssh2_des_cbc = 1;
    kex_build_offer(&cfg_, &offer_);
    sshpkt* p = kex_build_kexinit(&offer_);
    p->readpos = 6 + 16;
    std::vector<std::string> lists;
    for (int i = 0; i < 10; ++i) {
        const char* s;
        int len;
        pkt_get_str(p, &s, &len);
        ASSERT_NE(s, nullptr);
        lists.emplace_back(s, static_cast<size_t>(len));
    }
    EXPECT_EQ(pkt_get_bool(p), 0);
    EXPECT_EQ(pkt_get_u32(p), 0u);
    EXPECT_EQ(p->readpos, p->length);
    pkt_free(p);
    EXPECT_EQ(lists[0], "diffie-hellman-group-exchange-sha256,diffie-hellman-group-exchange-sha1,"
                        "diffie-hellman-group14-sha1,diffie-hellman-group1-sha1");
    EXPECT_EQ(lists[1], "ssh-rsa,ssh-dss");
    EXPECT_EQ(lists[2], "aes256-ctr,aes256-cbc,rijndael-cbc@lysator.liu.se,aes192-ctr,aes192-cbc,"
                        "aes128-ctr,aes128-cbc,blowfish-ctr,blowfish-cbc,3des-ctr,3des-cbc,"
                        "arcfour256,arcfour128,des-cbc,des-cbc@ssh.com");
    EXPECT_EQ(lists[3], lists[2]);
    EXPECT_EQ(lists[4], "hmac-sha1,hmac-sha1-96,hmac-md5");
    EXPECT_EQ(lists[5], lists[4]);
    EXPECT_EQ(lists[6].substr(0, 4), "none");
    EXPECT_EQ(lists[7], lists[6]);
    EXPECT_EQ(lists[8], "");
}

const std::string kZero(1, '\0');

std::string Mpint(const std::string& magnitude, bool negative = false) {
    std::string m = magnitude;
    if (negative) m[0] = static_cast<char>(m[0] | 0x80);
    return Str(m);
}

std::string BytesOf(const BignumInt* b) {
    int n = (bn_bitcount(b) + 7) / 8;
    std::string s(static_cast<size_t>(n), '\0');
    bn_to_bytes(b, reinterpret_cast<unsigned char*>(s.data()), n);
    return s;
}

bignum Group14() {
    BIGNUM* p = BN_get_rfc3526_prime_2048(nullptr);
    std::string bytes(static_cast<size_t>(BN_num_bytes(p)), '\0');
    BN_bn2bin(p, reinterpret_cast<unsigned char*>(bytes.data()));
    BN_free(p);
    return bn_from_bytes(reinterpret_cast<const unsigned char*>(bytes.data()),
                         static_cast<int>(bytes.size()));
}

TEST(KexReaders, GroupBoundsAndGenerator) {
    bignum p14 = Group14();
    std::string p = BytesOf(p14);
    bignum one = bn_from_int(1);
    bignum pm1 = bn_sub(p14, one);
    std::string pminus1 = BytesOf(pm1);
    std::string bits1024 = "\x80" + std::string(127, '\x01');
    std::string bits1023 = "\x40" + std::string(127, '\x01');
    std::string bits8193 = "\x01" + std::string(1024, '\x01');
    struct Row {
        std::string body;
        const char* error;
    } rows[] = {
        {Mpint(kZero + p) + Mpint("\x02"), nullptr},
        {Mpint(kZero + bits1024) + Mpint("\x02"), nullptr},
        {Mpint(p) + Mpint("\x02"), "unable to read mp-ints from incoming group packet"},
        {Mpint(kZero + p), "unable to read mp-ints from incoming group packet"},
        {Mpint(bits1023) + Mpint("\x02"),
         "Server's key exchange group is outside the requested size"},
        {Mpint(bits8193) + Mpint("\x02"),
         "Server's key exchange group is outside the requested size"},
        {Mpint(kZero + p) + Mpint("\x01"), "Server's key exchange group has an invalid generator"},
        {Mpint(kZero + p) + Mpint(kZero + pminus1),
         "Server's key exchange group has an invalid generator"},
        {Mpint(kZero + p) + Mpint(""), "Server's key exchange group has an invalid generator"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.error ? r.error : "accepted");
        sshpkt* pkt = Incoming("\x1f" + r.body);
        bignum prime, gen;
        const char* err = kex_read_group(pkt, kGexMinBits, kGexMaxBits, &prime, &gen);
        if (r.error) {
            EXPECT_STREQ(err, r.error);
            EXPECT_EQ(prime, nullptr);
        } else {
            EXPECT_EQ(err, nullptr);
            bn_free(prime);
            bn_free(gen);
        }
        pkt_free(pkt);
    }
    bn_free(one);
    bn_free(pm1);
    bn_free(p14);
}

TEST(KexReaders, ReplyFIsInsideTheGroup) {
    bignum p14 = Group14();
    bignum one = bn_from_int(1);
    bignum pm1 = bn_sub(p14, one);
    bignum pm2 = bn_sub(pm1, one);
    struct Row {
        std::string f;
        const char* error;
    } rows[] = {
        {Mpint("\x02"), nullptr},
        {Mpint(kZero + BytesOf(pm2)), nullptr},
        {Mpint("\x01"), "Server's Diffie-Hellman value is out of range"},
        {Mpint(""), "Server's Diffie-Hellman value is out of range"},
        {Mpint(kZero + BytesOf(pm1)), "Server's Diffie-Hellman value is out of range"},
        {Mpint(kZero + BytesOf(p14)), "Server's Diffie-Hellman value is out of range"},
        {Mpint("\x05", true), "unable to parse key exchange reply packet"},
        {std::string("\0\0\x10\0", 4), "unable to parse key exchange reply packet"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.error ? r.error : "accepted");
        sshpkt* pkt = Incoming("\x1f" + Str("blob") + r.f + Str("sig"));
        kex_reply reply{};
        const char* err = kex_read_reply(pkt, p14, &reply);
        if (r.error) {
            EXPECT_STREQ(err, r.error);
        } else {
            EXPECT_EQ(err, nullptr);
            EXPECT_EQ(std::string(reply.hostkey, 4), "blob");
            EXPECT_EQ(std::string(reply.sig, 3), "sig");
            bn_free(reply.f);
        }
        pkt_free(pkt);
    }
    for (bignum b : {p14, one, pm1, pm2})
        bn_free(b);
}

// A reply without its host key or signature is refused at once, not at the
// signature check with an empty blob.
TEST(KexReaders, ReplyWithAMissingFieldIsRefused) {
    bignum p14 = Group14();
    const std::string f = Mpint("\x02");
    for (const std::string& body : {std::string(), Str("blob"), Str("blob") + f,
                                    Str("blob") + f + std::string("\0\0\0\x09sig", 7)}) {
        SCOPED_TRACE(body.size());
        sshpkt* pkt = Incoming("\x1f" + body);
        kex_reply reply{};
        EXPECT_STREQ(kex_read_reply(pkt, p14, &reply), "unable to parse key exchange reply packet");
        EXPECT_EQ(reply.f, nullptr);
        pkt_free(pkt);
    }
    bn_free(p14);
}

TEST(KexGroups, FixedGroupsAreTheStandardPrimes) {
    struct Row {
        const kex_desc* kex;
        BIGNUM* (*prime)(BIGNUM*);
    } rows[] = {{&ssh_dh_group1_sha1, BN_get_rfc2409_prime_1024},
                {&ssh_dh_group14_sha1, BN_get_rfc3526_prime_2048}};
    for (const Row& r : rows) {
        BIGNUM* want = r.prime(nullptr);
        BIGNUM* have = nullptr;
        BN_hex2bn(&have, r.kex->p_hex);
        EXPECT_EQ(BN_cmp(want, have), 0) << r.kex->name;
        EXPECT_EQ(r.kex->g, 2u);
        BN_free(want);
        BN_free(have);
    }
}

class KexConnTest : public ConnTest {
  protected:
    // A session between exchanges, as after its first.
    sshconn* Idle() {
        sshconn* c = NewConn();
        c->transport = ssh2_transport;
        c->v_c = text_dup("SSH-2.0-Client");
        c->v_s = text_dup("SSH-2.0-Server");
        c->kex = static_cast<kex_state*>(std::calloc(1, sizeof(kex_state)));
        c->kex->first_done = true;
        c->kex->exchanges = 1;
        c->last_rekey = GetTickCount();
        return c;
    }
    // Types of the plain packets written so far.
    std::vector<int> Written() {
        std::vector<int> types;
        const std::string& w = sock_.written;
        for (size_t at = 0; at + 6 <= w.size();) {
            uint32_t len = get_u32_be(reinterpret_cast<const unsigned char*>(w.data() + at));
            types.push_back(static_cast<unsigned char>(w[at + 5]));
            at += 4 + len;
        }
        return types;
    }
};

TEST_F(KexConnTest, DerivedKeysFollowRfc4253AndTheKeyDerivationBug) {
    sshconn* c = Idle();
    c->kex->chosen.kex = &ssh_dh_group14_sha1;
    unsigned char H[20];
    for (int i = 0; i < 20; ++i)
        H[i] = static_cast<unsigned char>(i * 7);
    std::memcpy(c->session_id, "sessionid-twenty-byt", 20);
    c->session_id_len = 20;
    bignum K = bn_from_int(0x80ff01u); // its mpint needs a sign byte
    std::string mpK = Str(std::string("\0\x80\xff\x01", 4));
    for (bool bug : {false, true}) {
        SCOPED_TRACE(bug ? "bug" : "plain");
        c->bugs = bug ? BUG_SSH2_DERIVEKEY : 0;
        std::string k = bug ? "" : mpK;
        std::string first = k + std::string(reinterpret_cast<char*>(H), 20) + "C" +
                            std::string(reinterpret_cast<char*>(c->session_id), 20);
        unsigned char want[40];
        SHA1(reinterpret_cast<const unsigned char*>(first.data()), first.size(), want);
        std::string second = k + std::string(reinterpret_cast<char*>(H), 20) +
                             std::string(reinterpret_cast<char*>(want), 20);
        SHA1(reinterpret_cast<const unsigned char*>(second.data()), second.size(), want + 20);
        unsigned char got[64] = {};
        kex_derive_key(c, K, H, 'C', got);
        EXPECT_EQ(std::memcmp(got, want, 40), 0);
    }
    bn_free(K);
}

TEST_F(KexConnTest, PrivateExponentHasTwiceTheKeyStrengthInBits) {
    sshconn* c = Idle();
    c->kex->first_done = false;
    c->kex->exchanges = 0;
    ssh2_transport(c, nullptr, -1, nullptr);
    ServerLists l;
    l.cs = l.sc = "aes256-ctr"; // 256 key bits capped at SHA-1's 160
    sshpkt* p = Incoming(Kexinit(l));
    ssh2_transport(c, nullptr, -1, p);
    pkt_free(p);
    ASSERT_NE(c->kex->dh, nullptr);
    EXPECT_EQ(c->kex->nbits, 160);
    EXPECT_EQ(bn_bitcount(c->kex->dh->x), 320);
    EXPECT_EQ(Written(), (std::vector<int>{20, 30}));
    EXPECT_TRUE(c->queueing);
    EXPECT_TRUE(Logged("Using Diffie-Hellman with standard group \"group14\""));
}

TEST_F(KexConnTest, ReconfigurationReasonsPrecedenceAndDeferral) {
    struct Row {
        const char* name;
        void (*change)(sshcfg& cfg, sshconn* c);
        bool running;
        const char* reason; // none: no exchange starts
        const char* deferred;
    } rows[] = {
        {"time shortened past due",
         [](sshcfg& cfg, sshconn* c) {
             c->last_rekey -= 10 * 60000;
             cfg.ssh_rekey_time = 5;
         },
         false, "timeout shortened", nullptr},
        {"time shortened, not yet due", [](sshcfg& cfg, sshconn*) { cfg.ssh_rekey_time = 5; },
         false, nullptr, nullptr},
        {"time lengthened past the tick counter's signed range",
         [](sshcfg& cfg, sshconn*) { cfg.ssh_rekey_time = 40000; }, false, nullptr, nullptr},
        {"data limit below the counter",
         [](sshcfg& cfg, sshconn* c) {
             c->outgoing_data = 5000;
             std::strcpy(cfg.ssh_rekey_data, "4k");
         },
         false, "data limit lowered", nullptr},
        {"data limit above the counters",
         [](sshcfg& cfg, sshconn* c) {
             c->incoming_data = 3000;
             std::strcpy(cfg.ssh_rekey_data, "4k");
         },
         false, nullptr, nullptr},
        {"cipher order over data limit",
         [](sshcfg& cfg, sshconn* c) {
             c->incoming_data = 5000;
             std::strcpy(cfg.ssh_rekey_data, "4k");
             std::swap(cfg.ssh_cipherlist[0], cfg.ssh_cipherlist[1]);
         },
         false, "cipher settings changed", nullptr},
        {"single DES", [](sshcfg& cfg, sshconn*) { cfg.ssh2_des_cbc = !cfg.ssh2_des_cbc; }, false,
         "cipher settings changed", nullptr},
        {"compression", [](sshcfg& cfg, sshconn*) { cfg.compression = !cfg.compression; }, false,
         "compression setting changed", nullptr},
        {"cipher while running",
         [](sshcfg& cfg, sshconn*) { std::swap(cfg.ssh_cipherlist[0], cfg.ssh_cipherlist[1]); },
         true, nullptr, "cipher settings changed"},
        {"compression while running",
         [](sshcfg& cfg, sshconn*) { cfg.compression = !cfg.compression; }, true, nullptr,
         "compression setting changed"},
        {"data limit while running",
         [](sshcfg& cfg, sshconn* c) {
             c->outgoing_data = 5000;
             std::strcpy(cfg.ssh_rekey_data, "4k");
         },
         true, nullptr, nullptr},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        sock_.written.clear();
        Lines().clear();
        sshconn* c = Idle();
        c->kex_in_progress = r.running;
        sshcfg cfg = c->cfg;
        r.change(cfg, c);
        sshb_reconfig(c, &cfg);
        if (r.reason) {
            EXPECT_TRUE(Logged(std::string("Initiating key re-exchange (") + r.reason + ")"));
            EXPECT_EQ(Written(), std::vector<int>{20});
        } else {
            EXPECT_EQ(Written(), std::vector<int>{});
        }
        EXPECT_STREQ(c->deferred_rekey_reason, r.deferred);
        EXPECT_EQ(c->cfg.ssh_rekey_time, cfg.ssh_rekey_time);
        EXPECT_EQ(c->max_data_size, parse_size_suffix(cfg.ssh_rekey_data));
    }
}

TEST_F(KexConnTest, TimerWaitsForItsTickAndSpecialSeventeenForTheRunningExchange) {
    sshconn* c = Idle();
    c->next_rekey = GetTickCount() + 60000;
    rekey_timer_fired(c, c->next_rekey - 1);
    EXPECT_EQ(Written(), std::vector<int>{});
    c->kex_in_progress = true;
    rekey_timer_fired(c, c->next_rekey);
    sshb_special(c, 17);
    EXPECT_EQ(Written(), std::vector<int>{});
    c->kex_in_progress = false;
    rekey_timer_fired(c, c->next_rekey);
    EXPECT_TRUE(Logged("Initiating key re-exchange (timeout)"));
    sshb_special(c, 17); // one is running now
    EXPECT_EQ(Written(), std::vector<int>{20});
}

TEST_F(KexConnTest, ARekeyTimeOfMoreThanTheTicksSignedRangeIsNotDueAtOnce) {
    sshconn* c = Idle();
    c->cfg.ssh_rekey_time = 40000; // minutes: 2.4e9 milliseconds
    kex_schedule_rekey_timer(c);
    rekey_timer_fired(c, GetTickCount());
    EXPECT_EQ(Written(), std::vector<int>{});
    EXPECT_GT(static_cast<int32_t>(c->next_rekey - GetTickCount()), 12 * 24 * 3600 * 1000);
}

} // namespace
