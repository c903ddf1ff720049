// The user authentication against the scripted peer, for what sshd does not
// send: refused services, keyboard-interactive rounds, password changes,
// the signed data of the peer bugs, strange packets, and the padding that
// hides a password's length.
#include "tools/sshdrv/tests/kex_testing.h"

namespace {

using namespace sshdrv_testing;

class AuthPeerTest : public KexTest {
  protected:
    // The scenario's peer and the driver's run against it; the peer's events.
    std::string Run(const std::string& scenario, const std::vector<std::string>& args,
                    std::string* out, int* code = nullptr) {
        Child peer;
        fs::remove(dir_ / "port");
        peer.Start({TAGSTAGE_TEST_PYTHON,
                    TAGSTAGE_TEST_SOURCE_DIR "/tools/sshdrv/tests/auth_peer.py",
                    (dir_ / "port").string(), (dir_ / "peer.events").string(),
                    (dir_ / "rsa").string(), scenario},
                   dir_ / "peer.log");
        EXPECT_TRUE(Eventually([&] { return fs::exists(dir_ / "port"); }))
            << Read(dir_ / "peer.log");
        int port = std::stoi(Read(dir_ / "port"));
        Trust("rsa", port);
        std::vector<std::string> all = {"-login", "-v", "-P", std::to_string(port), "-l", "alice"};
        all.insert(all.end(), args.begin(), args.end());
        all.push_back("127.0.0.1");
        int c = Drive(all, out);
        if (code) *code = c;
        peer.Wait();
        return Read(dir_ / "peer.events");
    }
    std::string Answers(const std::vector<std::string>& lines) {
        std::ofstream f(dir_ / "answers");
        for (const std::string& l : lines)
            f << l << "\n";
        return (dir_ / "answers").string();
    }
    // The number after the prefix in the events.
    static int After(const std::string& events, const std::string& prefix) {
        size_t at = events.find(prefix);
        return at == std::string::npos ? -1 : std::atoi(events.c_str() + at + prefix.size());
    }
};

void ExpectInOrder(const std::string& text, const std::vector<std::string>& parts) {
    size_t at = 0;
    for (const std::string& p : parts) {
        size_t found = text.find(p, at);
        ASSERT_NE(found, std::string::npos) << "\"" << p << "\" in order in:\n" << text;
        at = found + p.size();
    }
}

TEST_F(AuthPeerTest, FatalRepliesEndTheSession) {
    struct Case {
        const char* scenario;
        std::vector<std::string> events;
        const char* text;
    } cases[] = {
        {"service-refused",
         {"service ssh-userauth", "service ssh-connection"},
         "Server refused service request"},
        {"strange",
         {"request alice ssh-connection none"},
         "Strange packet received during authentication: type 94"},
        {"ki-huge-count",
         {"request alice ssh-connection keyboard-interactive"},
         "Server sent an impossible number of keyboard-interactive prompts"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scenario);
        std::string out;
        int code = 0;
        std::string events = Run(c.scenario, {"-pw", "pw"}, &out, &code);
        ExpectInOrder(events, c.events);
        EXPECT_TRUE(Has(out, c.text)) << out;
        EXPECT_NE(code, 0);
        EXPECT_FALSE(Has(out, "Access granted"));
    }
}

TEST_F(AuthPeerTest, KeyboardInteractiveAnswersZeroThenTwoPrompts) {
    std::string out;
    std::string events = Run("ki-prompts", {"-answers", Answers({"alice-name", "1234"})}, &out);
    ExpectInOrder(events, {"request alice ssh-connection keyboard-interactive", "response 0",
                           "response 2 alice-name 1234"});
    ExpectInOrder(out, {"Access granted", "Logged in"});
}

TEST_F(AuthPeerTest, PasswordChangeAsksAgainOnMismatchAndRejection) {
    std::string out;
    std::string answers = Answers(
        {"old-pw", "", "new-a", "new-b", "", "new-1", "new-1", "changed-old", "new-2", "new-2"});
    std::string events = Run("password-change", {"-answers", answers}, &out);
    ExpectInOrder(events,
                  {"password old-pw", "change 1 old-pw new-1", "change 1 changed-old new-2"});
    ExpectInOrder(out, {"Sent password", "Server requested password change",
                        "Passwords do not match", "Sent new password",
                        "Server rejected new password", "Sent new password", "Access granted"});
}

// The command-line password answers the password prompt only: the change's
// three items are cancelled, and no empty new password is ever asked for.
TEST_F(AuthPeerTest, CommandLinePasswordLeavesThePasswordChangeUnanswered) {
    std::string out;
    std::string events = Run("password-change", {"-pw", "old-pw"}, &out);
    ExpectInOrder(events, {"password old-pw", "disconnect 13 Unable to authenticate"});
    EXPECT_FALSE(Has(events, "change ")) << events;
    // Without a user name the password is not given as the name either.
    std::string name_out;
    Settings({});
    events = Run("password", {"-pw", "secret", "-l", ""}, &name_out);
    EXPECT_FALSE(Has(events, "request secret")) << events;
    EXPECT_TRUE(Has(name_out, "No username provided")) << name_out;
}

TEST_F(AuthPeerTest, PasswordAndResponsesShowNoLengthOnTheWire) {
    std::string shortPw = "x", longPw(60, 'y');
    std::string out;
    int shortWire = After(Run("password", {"-pw", shortPw}, &out), "padded 50 ");
    int longWire = After(Run("password", {"-pw", longPw}, &out), "padded 50 ");
    EXPECT_GT(shortWire, 0);
    EXPECT_EQ(shortWire, longWire);
    std::string e1 = Run("ki-prompts", {"-answers", Answers({"n", shortPw})}, &out);
    std::string e2 = Run("ki-prompts", {"-answers", Answers({"n", longPw})}, &out);
    // The second response carries the answers.
    size_t at1 = e1.find("padded 61 "), at2 = e2.find("padded 61 ");
    ASSERT_NE(at1, std::string::npos);
    ASSERT_NE(at2, std::string::npos);
    EXPECT_EQ(After(e1.substr(at1 + 1), "padded 61 "), After(e2.substr(at2 + 1), "padded 61 "));
    EXPECT_FALSE(Has(e1 + e2, "unpadded"));
}

TEST_F(AuthPeerTest, SignedRequestWithAndWithoutThePeerBugs) {
    // The settings make the device again: the key files go in after them.
    auto settings = [&](const std::vector<std::string>& values) {
        Settings(values);
        std::string keys = (dir_ / "device" / "fs").string();
        for (const char* key : {"rsa", "dsa"})
            ASSERT_EQ(std::system((TAGSTAGE_TEST_PYTHON " " TAGSTAGE_TEST_SOURCE_DIR
                                                        "/tools/keyfile/write_keyfile.py " +
                                   (dir_ / key).string() + " " + keys + "/" + key + ".key")
                                      .c_str()),
                      0);
    };
    struct Case {
        const char* key;
        std::vector<std::string> settings;
        const char* signature;
    } cases[] = {
        {"\\rsa.key", {}, "signature ssh-rsa string"},
        {"\\dsa.key", {}, "signature ssh-dss string"},
        {"\\rsa.key", {"\"BugPKSessID2\"=dword:00000002"}, "signature ssh-rsa raw"},
        {"\\dsa.key", {"\"BugPKSessID2\"=dword:00000002"}, "signature ssh-dss raw"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.signature);
        settings(c.settings);
        std::string out;
        std::string events = Run("publickey", {"-i", c.key}, &out);
        ExpectInOrder(events, {"offer 0", c.signature});
        ExpectInOrder(out,
                      {"Offered public key", "Offer of public key accepted", "Access granted"});
    }
    // With the padding bug the RSA signature is as long as the modulus.
    settings({"\"BugRSAPad2\"=dword:00000002"});
    std::string out;
    std::string events = Run("publickey", {"-i", "\\rsa.key"}, &out);
    size_t at = events.find("signature ssh-rsa string ");
    ASSERT_NE(at, std::string::npos) << events;
    int siglen = 0, modlen = 0;
    std::sscanf(events.c_str() + at, "signature ssh-rsa string %d %d", &siglen, &modlen);
    EXPECT_EQ(siglen, modlen);
}

} // namespace
