// Key exchanges with the scripted peer: the ciphers sshd no longer offers,
// the guessed first packet, the peer bugs, group exchange in both request
// forms, refused groups and replies, an unknown host key, and the
// re-exchange triggers (the server, the scaled clock, data volume both ways,
// changed settings).
#include "tools/sshdrv/tests/kex_testing.h"

namespace {

using namespace sshdrv_testing;

class KexPeerTest : public KexTest {
  protected:
    // One connection: the peer with its options, the driver with its.
    int Run(const std::vector<std::string>& peer_options, const std::vector<std::string>& args,
            std::string* out, std::string* events, const std::string& key = "rsa",
            bool trust = true, const std::vector<std::string>& env = {}) {
        Child peer;
        int port = StartPeer(peer, key, peer_options);
        if (trust) Trust(key, port);
        std::vector<std::string> all = args;
        all.insert(all.end(), {"-P", std::to_string(port), "127.0.0.1"});
        int code = Drive(all, out, env);
        *events = PeerEvents(peer);
        return code;
    }
};

TEST_F(KexPeerTest, CiphersSshdRefusesCompleteExchangeAndReexchange) {
    Settings({"\"SSH2DES\"=dword:1", "\"Cipher\"=\"aes,blowfish,3des,arcfour,des,WARN\""});
    struct Row {
        const char* cipher;
        const char* display;
    } rows[] = {
        {"blowfish-ctr", "Blowfish-256 SDCTR"}, {"blowfish-cbc", "Blowfish-128 CBC"},
        {"3des-ctr", "triple-DES SDCTR"},       {"arcfour256", "Arcfour-256"},
        {"arcfour128", "Arcfour-128"},          {"des-cbc", "single-DES CBC"},
        {"des-cbc@ssh.com", "single-DES CBC"},  {"rijndael-cbc@lysator.liu.se", "AES-256 CBC"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.cipher);
        std::string out, events;
        EXPECT_EQ(Run({"--ciphers", r.cipher}, {"-rekey"}, &out, &events), 0) << out << events;
        EXPECT_EQ(Count(out, std::string("Initialised ") + r.display + " client->server"), 2)
            << out;
        EXPECT_TRUE(Has(out, "Key exchange 2 done: diffie-hellman-group14-sha1, host key "
                             "ssh-rsa, ciphers " +
                                 std::string(r.cipher) + "/" + r.cipher))
            << out;
        // The peer read the client's re-exchange and its DISCONNECT under the new keys.
        EXPECT_TRUE(Has(events, "client-rekey\n")) << events;
        EXPECT_TRUE(Has(events, "newkeys 2\n")) << events;
        EXPECT_TRUE(Has(events, "disconnect 11 Session ended by the client")) << events;
    }
}

TEST_F(KexPeerTest, GuessedFirstPacketDroppedOnlyWhenTheGuessWasWrong) {
    struct Row {
        const char* kex;
        bool guess_sent;
    } rows[] = {
        {"diffie-hellman-group14-sha1,diffie-hellman-group-exchange-sha256", true},
        {"diffie-hellman-group-exchange-sha256,diffie-hellman-group14-sha1", false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.kex);
        std::string out, events;
        EXPECT_EQ(Run({"--kex", r.kex, "--first-kex-follows"}, {}, &out, &events), 0)
            << out << events;
        EXPECT_EQ(Has(events, "guess-sent"), r.guess_sent) << events;
        EXPECT_TRUE(Has(events, "newkeys 1")) << events;
    }
}

TEST_F(KexPeerTest, PeerBugSettingsInteroperateWithSuchServers) {
    struct Row {
        const char* setting;
        const char* peer_option;
        const char* line;
    } rows[] = {
        {"\"BugHMAC2\"=dword:2", "--bug-hmac", "We believe remote version has SSH-2 HMAC bug"},
        {"\"BugDeriveKey2\"=dword:2", "--bug-derivekey",
         "We believe remote version has SSH-2 key-derivation bug"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.peer_option);
        Settings({r.setting});
        std::string out, events;
        EXPECT_EQ(Run({r.peer_option}, {"-rekey"}, &out, &events), 0) << out << events;
        EXPECT_TRUE(Has(out, r.line)) << out;
        EXPECT_TRUE(Has(events, "newkeys 2\ndisconnect 11")) << events;
    }
    // Without the setting the same servers fail: the keys really differ.
    for (const char* option : {"--bug-hmac", "--bug-derivekey"}) {
        SCOPED_TRACE(option);
        Settings({});
        std::string out, events;
        Run({option}, {}, &out, &events);
        EXPECT_FALSE(Has(events, "disconnect 11")) << events;
    }
}

TEST_F(KexPeerTest, RekeyBugRefusesReexchangesButKeepsTheSession) {
    Settings({"\"BugRekey2\"=dword:2"});
    std::string out, events;
    EXPECT_EQ(Run({}, {"-rekey"}, &out, &events), 0) << out << events;
    EXPECT_TRUE(Has(out, "Server bug prevents key re-exchange (at user request)")) << out;
    EXPECT_FALSE(Has(events, "client-rekey")) << events;
    EXPECT_TRUE(Has(events, "newkeys 1\ndisconnect 11")) << events;
}

TEST_F(KexPeerTest, GroupExchangeRequestFormsAndXOfTwiceTheStrength) {
    struct Row {
        const char* kex;
        const char* ciphers;
        std::vector<std::string> settings;
        const char* request;
    } rows[] = {
        // aes256 with SHA-1: nbits 160, pbits 2048, x of 320 bits.
        {"diffie-hellman-group-exchange-sha1", "aes256-ctr", {}, "gex-request 34 1024 2048 8192"},
        {"diffie-hellman-group-exchange-sha256", "aes256-ctr", {}, "gex-request 34 1024 4096 8192"},
        {"diffie-hellman-group-exchange-sha1", "aes128-ctr", {}, "gex-request 34 1024 1024 8192"},
        {"diffie-hellman-group-exchange-sha1",
         "aes256-ctr",
         {"\"BugDHGEx2\"=dword:2"},
         "gex-request 30 2048"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.request);
        Settings(r.settings);
        std::string out, events;
        EXPECT_EQ(Run({"--kex", r.kex, "--ciphers", r.ciphers}, {"-rekey"}, &out, &events), 0)
            << out << events;
        EXPECT_EQ(Count(events, std::string(r.request) + "\n"), 2) << events;
        EXPECT_TRUE(Has(events, "newkeys 2\ndisconnect 11")) << events;
    }
}

TEST_F(KexPeerTest, RefusedGroupsRepliesAndHostKeys) {
    struct Row {
        std::vector<std::string> peer;
        bool trust;
        int code;
        const char* line;
    } rows[] = {
        {{"--kex", "diffie-hellman-group-exchange-sha1", "--bad-group", "small"},
         true,
         1,
         "Fatal: Server's key exchange group is outside the requested size"},
        {{"--kex", "diffie-hellman-group-exchange-sha1", "--bad-group", "generator"},
         true,
         1,
         "Fatal: Server's key exchange group has an invalid generator"},
        {{"--bad-f", "one"}, true, 1, "Fatal: Server's Diffie-Hellman value is out of range"},
        {{"--bad-f", "pminus1"}, true, 1, "Fatal: Server's Diffie-Hellman value is out of range"},
        {{"--kex", "diffie-hellman-group-exchange-sha1", "--old-gex-only"},
         true,
         1,
         "Fatal: expected key exchange group packet from server"},
        {{}, false, 0, "Disconnected: User aborted at host key verification"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.line);
        std::string out, events;
        fs::remove(dir_ / "device" / "fs" / "hostkeys");
        EXPECT_EQ(Run(r.peer, {}, &out, &events, "rsa", r.trust), r.code) << out;
        EXPECT_TRUE(Has(out, r.line)) << out;
        EXPECT_FALSE(Has(out, "Initialised")) << out;
    }
    // The unknown key: the front end's line names the host and the fingerprint.
    std::string out, events;
    Run({}, {}, &out, &events, "dsa", false);
    EXPECT_TRUE(Has(out, "Host key of 127.0.0.1 port ")) << out;
    EXPECT_TRUE(Has(out, "refused. Fingerprint: ssh-dss 1024 " + Md5Fingerprint("dsa"))) << out;
    EXPECT_FALSE(Has(out, "Host key fingerprint is:")) << out;
}

TEST_F(KexPeerTest, ReexchangeTriggers) {
    Settings({"\"RekeyTime\"=dword:1", "\"RekeyBytes\"=\"2k\""},
             {{"Changed", {"\"Cipher\"=\"blowfish,aes,3des,WARN,arcfour,des\""}}});
    struct Row {
        std::vector<std::string> peer;
        std::vector<std::string> args;
        const char* line;
        std::vector<std::string> env;
    } rows[] = {
        {{"--server-rekeys", "1"}, {"-exchanges", "2"}, "Server initiated key re-exchange", {}},
        {{},
         {"-exchanges", "2"},
         "Initiating key re-exchange (timeout)",
         {"TAGSTAGE_CLOCK_SCALE=1000"}},
        {{}, {"-send-ignores", "3"}, "Initiating key re-exchange (too much data sent)", {}},
        {{"--send-ignores", "3"},
         {"-exchanges", "2"},
         "Initiating key re-exchange (too much data received)",
         {}},
        // A cipher change while the first exchange runs starts the second
        // right after it.
        {{"--ciphers", "aes128-ctr,blowfish-ctr"},
         {"-then-load", "Changed", "-then-at-kexinit", "-exchanges", "2"},
         "Initiating key re-exchange (cipher settings changed)",
         {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.line);
        std::string out, events;
        EXPECT_EQ(Run(r.peer, r.args, &out, &events, "rsa", true, r.env), 0) << out << events;
        EXPECT_EQ(Count(out, r.line), 1) << out;
        EXPECT_TRUE(Has(out, "Key exchange 2 done")) << out;
        // Never two at once, and none besides the one triggered.
        EXPECT_FALSE(Has(out, "Key exchange 3 done")) << out;
        EXPECT_TRUE(Has(events, "newkeys 2\n")) << events;
    }
}

} // namespace

namespace {

using namespace sshdrv_testing;

TEST_F(KexPeerTest, ZlibBothWaysAcrossReexchanges) {
    struct Row {
        int setting;
        const char* offered;
        const char* chosen;
    } rows[] = {
        {1, "none,zlib", "zlib/zlib"},
        {0, "zlib,none", "none/none"},
        {0, "zlib", "zlib/zlib"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.offered) + " " + std::to_string(r.setting));
        Settings({"\"Compression\"=dword:" + std::to_string(r.setting)});
        std::string out, events;
        // Two re-exchanges by the server, with IGNOREs each way between them.
        EXPECT_EQ(Run({"--comp", r.offered, "--server-rekeys", "2", "--send-ignores", "3"},
                      {"-exchanges", "3", "-send-ignores", "3"}, &out, &events),
                  0)
            << out << events;
        EXPECT_TRUE(Has(out, std::string("Key exchange 3 done: diffie-hellman-group14-sha1, "
                                         "host key ssh-rsa, ciphers aes128-ctr/aes128-ctr, MACs "
                                         "hmac-sha1/hmac-sha1, compression ") +
                                 r.chosen))
            << out;
        bool zlib = std::string(r.chosen) == "zlib/zlib";
        EXPECT_EQ(Count(out, "Initialised zlib (RFC1950) compression"), zlib ? 3 : 0) << out;
        EXPECT_EQ(Count(out, "Initialised zlib (RFC1950) decompression"), zlib ? 3 : 0) << out;
        EXPECT_EQ(Count(events, "ignore 1005\n"), 3) << events;
        EXPECT_TRUE(Has(events, "newkeys 3\n")) << events;
        EXPECT_TRUE(Has(events, "disconnect 11 Session ended by the client")) << events;
    }
}

} // namespace
