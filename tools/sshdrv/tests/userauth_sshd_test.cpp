// Logins against Debian's sshd with a configuration of the test's own and a
// test user made as root: password and keyboard-interactive, RSA and DSA
// key files in each own-format variant, and the refusals.
#include "tools/sshdrv/tests/login_testing.h"

#include <algorithm>

namespace {

using namespace sshdrv_testing;

using AuthSshd = LoginSshdTest;

// The last line of the text, with its line end.
std::string LastLine(const std::string& text) {
    size_t end = text.size() > 1 ? text.rfind('\n', text.size() - 2) : std::string::npos;
    return end == std::string::npos ? text : text.substr(end + 1);
}

const std::vector<std::string> kPasswordOnly = {"UsePAM no", "PasswordAuthentication yes",
                                                "KbdInteractiveAuthentication no"};

TEST_F(AuthSshd, PasswordAndKeyboardInteractiveLogins) {
    struct Case {
        const char* name;
        std::vector<std::string> sshd;
        std::vector<std::string> texts;
    } cases[] = {
        {"password", kPasswordOnly, {"Using username", "Sent password", "Access granted"}},
        {"keyboard-interactive",
         {"UsePAM yes", "PasswordAuthentication no", "KbdInteractiveAuthentication yes"},
         {"Using username", "Access granted"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Child sshd;
        StartRootSshd(sshd, c.sshd);
        std::string out;
        EXPECT_EQ(Login({"-pw", "Right-pass-1"}, &out), 0) << out;
        ExpectInOrder(out, c.texts);
        ExpectInOrder(out, {"Access granted", "Logged in", "Session ended after the login"});
        EXPECT_FALSE(Has(out, "Authorised use only")); // banners are never shown
        if (std::string(c.name) == "keyboard-interactive") {
            EXPECT_FALSE(Has(out, "Sent password"));
        }
    }
}

TEST_F(AuthSshd, KeyFileLoginsInEachVariant) {
    Child sshd;
    StartRootSshd(sshd,
                  {"UsePAM no", "PasswordAuthentication no", "KbdInteractiveAuthentication no"});
    for (const char* key : {"rsa", "dsa"}) {
        for (const char* format : {"--format v2", "--format v1"}) {
            for (bool encrypted : {false, true}) {
                std::string options = std::string(format) + " --comment my-" + key +
                                      (encrypted ? " --passphrase 'key pass'" : "");
                SCOPED_TRACE(options);
                std::string path = KeyFile(key, options);
                std::string out;
                // A wrong passphrase first: asked again.
                std::string answers = Answers({"wrong", "key pass"});
                EXPECT_EQ(Login({"-i", path, "-answers", answers}, &out), 0) << out;
                std::vector<std::string> texts = {
                    "Reading private key file \"" + path + "\"", "Offered public key",
                    "Offer of public key accepted",
                    "Authenticating with public key \"my-" + std::string(key) + "\""};
                if (encrypted) texts.push_back("Wrong passphrase");
                texts.push_back("Access granted");
                ExpectInOrder(out, texts);
                EXPECT_EQ(Has(out, "Wrong passphrase"), encrypted);
            }
        }
    }
}

TEST_F(AuthSshd, PublicKeyThenPasswordWithPartialSuccess) {
    Child sshd;
    StartRootSshd(sshd,
                  {"UsePAM no", "PasswordAuthentication yes", "KbdInteractiveAuthentication no",
                   "AuthenticationMethods publickey,password"});
    std::string out;
    EXPECT_EQ(Login({"-i", KeyFile("rsa", ""), "-pw", "Right-pass-1"}, &out), 0) << out;
    ExpectInOrder(out, {"Offer of public key accepted", "Further authentication required",
                        "Further authentication required", "Sent password", "Access granted"});
}

TEST_F(AuthSshd, Refusals) {
    Child sshd;
    StartRootSshd(sshd, kPasswordOnly);
    std::string out;
    // A wrong password, then no answer for the second prompt: a clean end
    // of the connection, and a failed login.
    std::string err;
    EXPECT_EQ(Login({"-answers", Answers({"Wrong-pass"})}, &out, true, "127.0.0.1", &err), 1)
        << out;
    // The log has the refusal, the console (standard error) too.
    ExpectInOrder(out, {"Sent password", "Access denied", "Disconnected: Unable to authenticate"});
    ExpectInOrder(err, {"Access denied", "sshdrv: Unable to authenticate"});
    EXPECT_EQ(LastLine(err), "sshdrv: Unable to authenticate\n") << err;
    EXPECT_EQ(Count(err, "sshdrv: "), 1) << err;
    EXPECT_TRUE(Eventually([&] {
        return Has(Read(dir_ / "sshd.log"), "13: Unable to authenticate");
    })) << Read(dir_ / "sshd.log");
    // A key the server does not know, then the password.
    EXPECT_EQ(Login({"-i", KeyFile("stranger", ""), "-pw", "Right-pass-1"}, &out), 0) << out;
    ExpectInOrder(out, {"Offered public key", "Server refused our key", "Server refused public key",
                        "Sent password", "Access granted"});
    // Key files the client cannot use fall through to the password.
    std::ofstream(dir_ / "device" / "fs" / "broken.key")
        << "Vireo-User-Key-File-2: ssh-rsa\r\nEncryption: none\r\n";
    fs::copy_file(home_ / "rsa", dir_ / "device" / "fs" / "openssh.key");
    struct KeyCase {
        const char* path;
        std::vector<std::string> texts;
    } keys[] = {
        {"\\openssh.key",
         {"Unable to use this key file (OpenSSH SSH-2 private key)",
          "Unable to use key file \"\\openssh.key\" (OpenSSH SSH-2 private key)"}},
        {"\\broken.key",
         {"Unable to load private key (file format error)",
          "Unable to load private key file \"\\broken.key\" (file format error)"}},
        {"\\missing.key", {"Unable to use this key file (unable to open file)"}},
    };
    for (const KeyCase& k : keys) {
        SCOPED_TRACE(k.path);
        EXPECT_EQ(Login({"-i", k.path, "-pw", "Right-pass-1"}, &out), 0) << out;
        std::vector<std::string> texts = k.texts;
        texts.push_back("Access granted");
        for (const std::string& t : texts)
            EXPECT_TRUE(Has(out, t)) << t << "\n" << out;
        EXPECT_FALSE(Has(out, "Offered public key"));
    }
}

TEST_F(AuthSshd, OnlyPublicKeyAndNoKeyIsTheExhaustedMethodsDisconnect) {
    Child sshd;
    StartRootSshd(sshd, {"UsePAM no", "AuthenticationMethods publickey"});
    std::string out;
    EXPECT_NE(Login({"-pw", "Right-pass-1"}, &out), 0) << out;
    EXPECT_TRUE(Has(out, "Disconnected: No supported authentication methods available")) << out;
    EXPECT_TRUE(Eventually([&] {
        return Has(Read(dir_ / "sshd.log"), "14: No supported authentication methods available");
    })) << Read(dir_ / "sshd.log");
}

TEST_F(AuthSshd, ChangeUsernameAsksTheNameAgainAfterARefusedPassword) {
    Settings({"\"ChangeUsername\"=dword:00000001"});
    Child sshd;
    StartRootSshd(sshd, kPasswordOnly);
    std::string out;
    std::string answers = Answers({user_, "Wrong-pass", user_, "Right-pass-1"});
    EXPECT_EQ(Login({"-answers", answers}, &out, false), 0) << out;
    ExpectInOrder(out, {"Sent password", "Access denied", "Sent password", "Access granted"});
    EXPECT_EQ(Count(out, "Sent password"), 2);
    // The second name came through a fresh "none" request.
    EXPECT_GE(Count(Read(dir_ / "sshd.log"),
                    "userauth-request for user " + user_ + " service ssh-connection method none"),
              2)
        << Read(dir_ / "sshd.log");
}

// Each way a connection fails ends the driver with a failing status and one
// line on standard error that says why: the login refused, no host key
// algorithm in common (sshd's defaults lack the client's SHA-1 RSA
// signatures), nothing listening. A session without an exit status ends
// with 255.
TEST_F(AuthSshd, FailuresEndWithAFailingStatusAndOneLineSayingWhy) {
    enum class Server { kRefusesTheLogin, kNoCommonHostKey, kNone };
    struct Case {
        const char* name;
        Server server;
        std::vector<std::string> mode;
        int code;
        const char* why; // the start of the line
    } cases[] = {
        {"login refused",
         Server::kRefusesTheLogin,
         {"-login"},
         1,
         "sshdrv: Unable to authenticate\n"},
        {"login refused, session",
         Server::kRefusesTheLogin,
         {"-session", "-T"},
         255,
         "sshdrv: Unable to authenticate\n"},
        {"key exchange",
         Server::kNoCommonHostKey,
         {"-login"},
         1,
         "sshdrv: Couldn't agree a host key algorithm (available: "},
        {"key exchange, session",
         Server::kNoCommonHostKey,
         {"-session", "-T"},
         255,
         "sshdrv: Couldn't agree a host key algorithm (available: "},
        {"key exchange, transport only",
         Server::kNoCommonHostKey,
         {},
         1,
         "sshdrv: Couldn't agree a host key algorithm (available: "},
        {"refused", Server::kNone, {"-login"}, 1, "sshdrv: Network error: Connection refused\n"},
        {"refused, session",
         Server::kNone,
         {"-session", "-T"},
         255,
         "sshdrv: Network error: Connection refused\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Child sshd;
        int port = FreePort();
        if (c.server == Server::kRefusesTheLogin) port = StartRootSshd(sshd, kPasswordOnly);
        if (c.server == Server::kNoCommonHostKey) {
            port = StartSshd(sshd, {});
            Trust("rsa", port);
        }
        std::vector<std::string> args = c.mode;
        args.insert(args.end(), {"-v", "-P", std::to_string(port), "-l", user_, "-pw", "Wrong-pass",
                                 "127.0.0.1"});
        if (!c.mode.empty() && c.mode[0] == "-session") args.push_back("true");
        std::string out, err;
        EXPECT_EQ(Drive(args, &out, {}, &err), c.code) << out;
        // With -v the client's console lines come first.
        EXPECT_EQ(LastLine(err).rfind(c.why, 0), 0u) << err;
        EXPECT_EQ(Count(err, "sshdrv: "), 1) << err;
    }
}

} // namespace
