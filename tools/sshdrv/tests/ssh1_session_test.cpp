// SSH-1 sessions of the driver against the scripted SSH-1 server: the cipher
// choice, each authentication method with its success and refusal, the
// password's sending styles as the server sees them, terminal, compression,
// command and shell, specials, and the fatal paths with their texts.
#include "tools/sshdrv/tests/ssh1_testing.h"

namespace {

using namespace sshdrv_testing;

class Ssh1Session : public Ssh1Test {
  protected:
    // A password login running the command "true".
    SessionRun Login(std::vector<std::string> peer, std::vector<std::string> args = {}) {
        peer.insert(peer.end(), {"--password", "pw", "--user", "someone"});
        args.insert(args.end(), {"-l", "someone", "-pw", "pw", "-T"});
        return Run(peer, args, {"true"});
    }
};

TEST_F(Ssh1Session, CommandOutputAndExitStatus) {
    SessionRun r = Run({"--password", "pw", "--exec", "hello=out\\n:err\\n:3"},
                       {"-l", "someone", "-pw", "pw", "-T"}, {"hello"});
    EXPECT_EQ(r.out, "out\n") << r.log;
    EXPECT_EQ(r.err, "err\n") << r.log;
    EXPECT_EQ(r.code, 3) << r.log;
    EXPECT_TRUE(Has(r.log, "Server sent command exit status 3")) << r.log;
    EXPECT_TRUE(Has(r.log, "Started session")) << r.log;
    EXPECT_EQ(Events("exit-confirmation"), 1) << peer_log_;
    EXPECT_EQ(Field(Event("exec"), "cmd"), "hello");
    EXPECT_EQ(peer_code_, 0) << peer_log_;
}

TEST_F(Ssh1Session, ShellEchoesInputAndEndsAtEof) {
    std::ofstream(dir_ / "input") << "first line\nsecond\n";
    SessionRun r = Run({"--password", "pw", "--shell"}, {"-l", "someone", "-pw", "pw", "-T"}, {},
                       dir_ / "input");
    EXPECT_EQ(r.out, "first line\nsecond\n") << r.log;
    EXPECT_EQ(r.code, 0) << r.log;
    EXPECT_EQ(Events("shell"), 1) << peer_log_;
    EXPECT_EQ(Events("eof"), 1) << peer_log_;
}

TEST_F(Ssh1Session, CipherChoice) {
    struct Case {
        const char* name;
        const char* order; // "Cipher"; none: the default
        const char* offered;
        int type;            // 0: no session
        const char* line;    // in the client's log
        const char* skipped; // AES's line, when expected
    } cases[] = {
        {"default order, Blowfish only", nullptr, "blowfish", 6, "Using Blowfish encryption",
         "AES not supported in SSH-1, skipping"},
        {"3DES first", "3des,blowfish,des,WARN,aes,arcfour", "3des,blowfish,des", 3,
         "Using 3DES encryption", nullptr},
        {"below the warning line", "blowfish,WARN,des,3des,aes,arcfour", "des", 2,
         "Using single-DES encryption", nullptr},
        {"nothing offered", nullptr, "", 0,
         "Server violates SSH-1 protocol by not supporting 3DES encryption", nullptr},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        if (k.order)
            Settings({std::string("\"Cipher\"=\"") + k.order + "\""});
        else
            Settings({});
        SessionRun r = Login({"--ciphers", k.offered});
        EXPECT_TRUE(Has(r.log, k.line)) << r.log;
        if (k.skipped) {
            EXPECT_TRUE(Has(r.log, k.skipped)) << r.log;
        }
        if (k.type) {
            EXPECT_EQ(Field(Event("cipher"), "type"), std::to_string(k.type)) << peer_log_;
            EXPECT_EQ(r.code, 0) << r.log;
        } else {
            EXPECT_EQ(Events("cipher"), 0) << peer_log_;
            EXPECT_NE(r.code, 0) << r.log;
        }
    }
}

TEST_F(Ssh1Session, PasswordSendingStyles) {
    struct Case {
        const char* version;
        int ignores;     // IGNORE packets the server receives
        int length;      // the password string's length
        const char* nul; // offset of its first NUL
        const char* line;
    } cases[] = {
        {"SSH-1.5-ScriptPeer_1.0", 15, 5, "-1", "Sending password with camouflage packets"},
        {"SSH-1.5-1.2.20", 0, 64, "5", "Sending length-padded password"},
        {"SSH-1.5-OSU_1.4alpha3", 0, 5, "-1", "Sending unpadded password"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.version);
        SessionRun r = Run({"--version", k.version, "--password", "hello"},
                           {"-l", "someone", "-pw", "hello", "-T"}, {"true"});
        EXPECT_EQ(r.code, 0) << r.log;
        EXPECT_TRUE(Has(r.log, k.line)) << r.log;
        std::string auth = Event("auth");
        EXPECT_EQ(Field(auth, "ok"), "true") << peer_log_;
        EXPECT_EQ(Field(auth, "password_len"), std::to_string(k.length)) << auth;
        EXPECT_EQ(Field(auth, "nul_at"), k.nul) << auth;
        EXPECT_EQ(Count(peer_log_, "\"dir\": \"in\", \"type\": 32,"), k.ignores) << peer_log_;
    }
    // The camouflage packets leave with the password: 16 consecutive lengths.
    SessionRun r = Run({"--password", "hello"}, {"-l", "someone", "-pw", "hello", "-T"}, {"true"});
    std::vector<int> lengths;
    for (int i = 0;; ++i) {
        std::string e = Event("packet", i);
        if (e.empty()) break;
        if (Has(e, "\"dir\": \"in\"") && (Has(e, "\"type\": 32,") || Has(e, "\"type\": 9,")))
            lengths.push_back(std::stoi(Field(e, "len")));
    }
    ASSERT_EQ(lengths.size(), 16u) << peer_log_;
    for (size_t i = 1; i < lengths.size(); ++i)
        EXPECT_EQ(lengths[i], lengths[0] + static_cast<int>(i)) << peer_log_;
}

TEST_F(Ssh1Session, PasswordRefusedEndsWhenNoAnswerIsLeft) {
    SessionRun r = Run({"--password", "right"}, {"-l", "someone", "-pw", "wrong", "-T"}, {"true"});
    EXPECT_TRUE(Has(r.log, "Authentication refused")) << r.log;
    EXPECT_EQ(Field(Event("disconnect"), "text"), "Unable to authenticate") << peer_log_;
    EXPECT_EQ(Events("authenticated"), 0) << peer_log_;
    // The session never started: a failure, with the reason.
    EXPECT_EQ(r.code, 255) << r.log;
    EXPECT_EQ(r.err, "sshdrv: Unable to authenticate\n");
}

TEST_F(Ssh1Session, RsaKeyFiles) {
    struct Case {
        const char* name;
        const char* file;
        std::vector<std::string> answers;
        std::vector<std::string> peer;
        bool by_key;
        const char* err; // console text expected
    } cases[] = {
        {"plain key", "\\user1.key", {}, {}, true, "No passphrase required."},
        {"encrypted key", "\\user1-enc.key", {"secret phrase"}, {}, true, nullptr},
        {"wrong passphrase first",
         "\\user1-enc.key",
         {"nope", "secret phrase"},
         {},
         true,
         "Wrong passphrase.\r\n"},
        {"key refused",
         "\\user1.key",
         {"pw"},
         {"--refuse", "rsa"},
         false,
         "Server refused our public key.\r\n"},
        {"response refused",
         "\\user1.key",
         {"pw"},
         {"--refuse", "rsa-response"},
         false,
         "Failed to authenticate with our public key.\r\n"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        std::vector<std::string> peer = {
            "--rsa-key", (dir_ / "device" / "fs" / "user1.key").string(), "--password", "pw"};
        peer.insert(peer.end(), k.peer.begin(), k.peer.end());
        SessionRun r = Run(
            peer,
            {"-v", "-l", "someone", "-i", k.file, "-answers", Answers(k.answers).string(), "-T"},
            {"true"});
        EXPECT_EQ(r.code, 0) << r.log << r.err;
        EXPECT_TRUE(Has(r.log, std::string("Trying public key \"") + k.file + "\"")) << r.log;
        if (k.err) {
            EXPECT_TRUE(Has(r.err, k.err)) << r.err;
        }
        std::string last_auth;
        for (int i = 0; !Event("auth", i).empty(); ++i)
            last_auth = Event("auth", i);
        EXPECT_EQ(Field(last_auth, "method"), k.by_key ? "rsa" : "password") << peer_log_;
        EXPECT_EQ(Field(last_auth, "ok"), "true") << peer_log_;
    }
}

TEST_F(Ssh1Session, TisAndCryptoCardChallenges) {
    struct Case {
        const char* name;
        const char* method;
        std::vector<std::string> peer;
        const char* line;
        bool by_challenge;
    } cases[] = {
        {"TIS, challenge as instruction",
         "tis",
         {"--tis-challenge", "Enter code 1234"},
         "Received TIS challenge",
         true},
        {"TIS, challenge with a line feed",
         "tis",
         {"--tis-challenge", "Code:\\nResponse? "},
         "Received TIS challenge",
         true},
        {"CryptoCard",
         "ccard",
         {"--ccard-challenge", "Card 77"},
         "Received CryptoCard challenge",
         true},
        {"CryptoCard with a line feed",
         "ccard",
         {"--ccard-challenge", "Card\\n77: "},
         "Received CryptoCard challenge",
         true},
        {"TIS declined", "tis", {"--refuse", "tis"}, "TIS authentication declined", false},
        {"CryptoCard declined",
         "ccard",
         {"--refuse", "ccard"},
         "CryptoCard authentication declined",
         false},
    };
    Settings({"\"AuthTIS\"=dword:1"});
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        std::vector<std::string> peer = {"--auths",
                                         std::string(k.method) + ",password",
                                         "--challenge-response",
                                         "42",
                                         "--password",
                                         "pw"};
        peer.insert(peer.end(), k.peer.begin(), k.peer.end());
        std::vector<std::string> answers =
            k.by_challenge ? std::vector<std::string>{"42"} : std::vector<std::string>{"pw"};
        SessionRun r =
            Run(peer, {"-l", "someone", "-answers", Answers(answers).string(), "-T"}, {"true"});
        EXPECT_EQ(r.code, 0) << r.log;
        EXPECT_TRUE(Has(r.log, k.line)) << r.log;
        if (!k.by_challenge && std::string(k.method) == "ccard") {
            EXPECT_TRUE(Has(r.err, "CryptoCard authentication refused.\r\n")) << r.err;
        }
        std::string last_auth;
        for (int i = 0; !Event("auth", i).empty(); ++i)
            last_auth = Event("auth", i);
        EXPECT_EQ(Field(last_auth, "method"), k.by_challenge ? k.method : "password") << peer_log_;
        EXPECT_EQ(Field(last_auth, "ok"), "true") << peer_log_;
    }
    // A wrong answer is refused and the next round asks again.
    SessionRun r =
        Run({"--auths", "tis", "--tis-challenge", "c", "--challenge-response", "42"},
            {"-l", "someone", "-answers", Answers({"41", "42"}).string(), "-T"}, {"true"});
    EXPECT_EQ(r.code, 0) << r.log;
    EXPECT_TRUE(Has(r.log, "Authentication refused")) << r.log;
}

TEST_F(Ssh1Session, TerminalRequestCarriesSpeedsModesAndSize) {
    Settings({"\"TerminalSpeed\"=\"9600,4800\"", "\"TerminalType\"=\"vt220\"",
              "\"TerminalModes\"=\"ECHO=V0,INTR=V^B,QUIT=V,ERASE=A\""});
    std::ofstream(dir_ / "input") << "x\n";
    SessionRun r = Run({"--password", "pw", "--shell"},
                       {"-l", "someone", "-pw", "pw", "-t", "-size", "100,40"}, {}, dir_ / "input");
    EXPECT_EQ(r.code, 0) << r.log;
    EXPECT_TRUE(Has(r.log, "Allocated pty (ospeed 9600bps, ispeed 4800bps)")) << r.log;
    std::string pty = Event("pty");
    EXPECT_EQ(Field(pty, "term"), "vt220") << pty;
    EXPECT_EQ(Field(pty, "ispeed"), "4800") << pty;
    EXPECT_EQ(Field(pty, "ospeed"), "9600") << pty;
    for (const char* mode : {"\"ECHO\": 0", "\"INTR\": 2", "\"QUIT\": 255"})
        EXPECT_TRUE(Has(pty, mode)) << mode << " in " << pty;
    EXPECT_FALSE(Has(pty, "\"ERASE\"")) << pty;
    std::string window = Event("window");
    EXPECT_EQ(Field(window, "rows"), "40") << peer_log_;
    EXPECT_EQ(Field(window, "cols"), "100") << peer_log_;
}

TEST_F(Ssh1Session, RefusedRequestsLeaveTheSessionRunning) {
    SessionRun r =
        Run({"--password", "pw", "--pty", "no", "--compression", "no", "--exec", "c=ok\\n::0"},
            {"-l", "someone", "-pw", "pw", "-t", "-C"}, {"c"});
    EXPECT_EQ(r.code, 0) << r.log;
    EXPECT_EQ(r.out, "ok\n");
    EXPECT_TRUE(Has(r.err, "Server refused to allocate pty\r\n")) << r.err;
    EXPECT_TRUE(Has(r.err, "Server refused to compress\r\n")) << r.err;
    EXPECT_FALSE(Has(r.log, "Initialised zlib")) << r.log;
}

TEST_F(Ssh1Session, CompressionCarriesLongOutput) {
    SessionRun r =
        Run({"--password", "pw", "--exec", "big=0123456789abcdef::0", "--repeat", "5000"},
            {"-l", "someone", "-pw", "pw", "-T", "-C"}, {"big"});
    EXPECT_EQ(r.code, 0) << r.log;
    EXPECT_EQ(r.out.size(), 80000u);
    EXPECT_EQ(Field(Event("compression"), "level"), "6") << peer_log_;
    for (const char* line : {"Started compression", "Initialised zlib (RFC1950) compression",
                             "Initialised zlib (RFC1950) decompression"})
        EXPECT_TRUE(Has(r.log, line)) << line;
}

TEST_F(Ssh1Session, Specials) {
    struct Case {
        const char* version;
        int ignores;
    } cases[] = {{"SSH-1.5-ScriptPeer_1.0", 1}, {"SSH-1.5-1.2.20", 0}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.version);
        // Key authentication sends no camouflage packets.
        SessionRun r =
            Run({"--version", k.version, "--rsa-key",
                 (dir_ / "device" / "fs" / "user1.key").string(), "--shell", "--hold"},
                {"-l", "someone", "-i", "\\user1.key", "-T", "-special", "6", "-special", "1"});
        EXPECT_EQ(r.code, 0) << r.log;
        EXPECT_TRUE(Has(r.log, "Unable to send BREAK signal in SSH-1")) << r.log;
        EXPECT_EQ(Count(peer_log_, "\"dir\": \"in\", \"type\": 32,"), k.ignores) << peer_log_;
    }
}

TEST_F(Ssh1Session, FatalPathsOfTheLogin) {
    struct Case {
        const char* fault;
        const char* text;
        std::vector<std::string> args;
    } cases[] = {
        {"no-public-key", "Public key packet not received", {}},
        {"short-cookie", "SSH-1 public key packet stopped before random cookie", {}},
        {"bad-keys", "Failed to read SSH-1 public keys from public key packet", {}},
        {"bits-too-large", "SSH-1 public keys were badly formatted", {}},
        {"no-session-success", "Encryption not successfully enabled", {}},
        {"bizarre-rsa", "Bizarre response to offer of public key", {"-i", "\\user1.key"}},
        {"bizarre-rsa-response",
         "Bizarre response to RSA authentication response",
         {"-i", "\\user1.key"}},
        {"bad-challenge", "Server's RSA challenge was badly formatted", {"-i", "\\user1.key"}},
        {"strange-auth-reply", "Strange packet received, type 17", {}},
        {"close-nonexistent", "Received CHANNEL_CLOSE for nonexistent channel 999", {}},
        {"open-confirm-nonexistent",
         "Received CHANNEL_OPEN_CONFIRMATION for nonexistent channel 999",
         {}},
        {"open-failure-nonexistent",
         "Received CHANNEL_OPEN_FAILURE for nonexistent channel 999",
         {}},
        {"data-nonexistent", "Received CHANNEL_DATA for nonexistent channel 999", {}},
        {"disconnect", "Server sent disconnect message:\n\"Scripted disconnect\"", {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.fault);
        std::vector<std::string> args = k.args;
        args.insert(args.end(), {"-l", "someone", "-pw", "pw", "-T"});
        SessionRun r = Run({"--fault", k.fault, "--password", "pw", "--rsa-key",
                            (dir_ / "device" / "fs" / "user1.key").string(), "--hold"},
                           args, {"true"});
        EXPECT_TRUE(Has(r.log, k.text)) << r.log;
        EXPECT_NE(r.code, 0) << r.log;
    }
}

TEST_F(Ssh1Session, DebugMessagesAreLogged) {
    SessionRun r = Login({"--fault", "debug"});
    EXPECT_EQ(r.code, 0) << r.log;
    EXPECT_TRUE(Has(r.log, "Remote debug message: Scripted debug message")) << r.log;
}

} // namespace
