// Logins against Debian's sshd with a configuration of the test's own and a
// test user made as root: password and keyboard-interactive, RSA and DSA
// key files in each own-format variant, and the refusals.
#include "tools/sshdrv/tests/kex_testing.h"

#include <unistd.h>

#include <algorithm>

namespace {

using namespace sshdrv_testing;

class AuthSshd : public KexTest {
  protected:
    static void SetUpTestSuite() {
        if (::getuid() != 0) return;
        user_ = "tgauth" + std::to_string(::getpid());
        char tmpl[] = "/tmp/sshdrv-user-XXXXXX";
        home_ = ::mkdtemp(tmpl);
        ASSERT_EQ(Run("useradd -M -d " + home_.string() + " -s /bin/sh " + user_), 0);
        ASSERT_EQ(Run("echo '" + user_ + ":Right-pass-1' | chpasswd"), 0);
        for (const char* kind : {"rsa", "dsa"}) {
            std::string bits = std::string(kind) == "rsa" ? " -b 1024 -m PEM" : "";
            ASSERT_EQ(Run("ssh-keygen -q -t " + std::string(kind) + bits + " -N '' -f " +
                          (home_ / kind).string()),
                      0);
        }
        ASSERT_EQ(
            Run("ssh-keygen -q -t rsa -b 1024 -m PEM -N '' -f " + (home_ / "stranger").string()),
            0);
        std::ofstream(home_ / "authorized_keys")
            << Read(home_ / "rsa.pub") << Read(home_ / "dsa.pub");
        // sshd reads the keys as the user.
        fs::permissions(home_, fs::perms::owner_all | fs::perms::group_read |
                                   fs::perms::group_exec | fs::perms::others_read |
                                   fs::perms::others_exec);
        fs::permissions(home_ / "authorized_keys", fs::perms::owner_read | fs::perms::owner_write |
                                                       fs::perms::group_read |
                                                       fs::perms::others_read);
        fs::create_directories("/run/sshd");
    }
    static void TearDownTestSuite() {
        if (user_.empty()) return;
        Run("userdel " + user_);
        fs::remove_all(home_);
    }
    static int Run(const std::string& cmd) {
        return std::system((cmd + " >/dev/null 2>&1").c_str());
    }

    void SetUp() override {
        if (::getuid() != 0)
            GTEST_SKIP() << "the logins need root to make a test user and run sshd";
        KexTest::SetUp();
    }

    // sshd as root (it switches to the user), with the lines added.
    int StartRootSshd(Child& sshd, const std::vector<std::string>& lines) {
        port_ = FreePort();
        std::ofstream conf(dir_ / "sshd_config");
        conf << "Port " << port_ << "\nListenAddress 127.0.0.1\n"
             << "HostKey " << (dir_ / "rsa").string() << "\n"
             << "HostKeyAlgorithms +ssh-rsa\nPubkeyAcceptedAlgorithms +ssh-rsa,ssh-dss\n"
             << "PidFile none\nStrictModes no\nLogLevel DEBUG1\n"
             << "AuthorizedKeysFile " << (home_ / "authorized_keys").string() << "\n"
             << "Banner " << (dir_ / "banner").string() << "\n";
        for (const std::string& l : lines)
            conf << l << "\n";
        conf.close();
        std::ofstream(dir_ / "banner") << "Authorised use only\n";
        fs::remove(dir_ / "sshd.log");
        sshd.Start({"/usr/sbin/sshd", "-D", "-e", "-f", (dir_ / "sshd_config").string()},
                   dir_ / "sshd.log");
        EXPECT_TRUE(Eventually([&] {
            return Read(dir_ / "sshd.log").find("Server listening") != std::string::npos;
        })) << Read(dir_ / "sshd.log");
        Trust("rsa", port_);
        return port_;
    }

    // A key file written by the writer into the device; its device path.
    std::string KeyFile(const std::string& key, const std::string& options) {
        std::string name = key + ".key";
        EXPECT_EQ(Run("/usr/bin/python3 " TAGSTAGE_TEST_SOURCE_DIR
                      "/tools/keyfile/write_keyfile.py " +
                      options + " " + (home_ / key).string() + " " +
                      (dir_ / "device" / "fs" / name).string()),
                  0);
        return "\\" + name;
    }
    std::string Answers(const std::vector<std::string>& lines) {
        std::ofstream out(dir_ / "answers");
        for (const std::string& l : lines)
            out << l << "\n";
        return (dir_ / "answers").string();
    }
    int Login(const std::vector<std::string>& args, std::string* out, bool with_user = true) {
        std::vector<std::string> all = {"-login", "-v", "-P", std::to_string(port_)};
        if (with_user) all.insert(all.end(), {"-l", user_});
        all.insert(all.end(), args.begin(), args.end());
        all.push_back("127.0.0.1");
        return Drive(all, out);
    }

    static std::string user_;
    static fs::path home_;
    int port_ = 0;
};
std::string AuthSshd::user_;
fs::path AuthSshd::home_;

// The texts appear in this order in the driver's output.
void ExpectInOrder(const std::string& out, const std::vector<std::string>& texts) {
    size_t at = 0;
    for (const std::string& t : texts) {
        size_t found = out.find(t, at);
        ASSERT_NE(found, std::string::npos) << "\"" << t << "\" in order in:\n" << out;
        at = found + t.size();
    }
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
    // A wrong password, then no answer for the second prompt: a clean end.
    EXPECT_EQ(Login({"-answers", Answers({"Wrong-pass"})}, &out), 0) << out;
    ExpectInOrder(out, {"Sent password", "Access denied", "Access denied",
                        "Disconnected: Unable to authenticate"});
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

} // namespace
