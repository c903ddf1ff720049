// Helpers of the login tests against Debian's sshd: a test user made as
// root (a password, RSA and DSA key pairs it accepts and one it does not),
// sshd as root with the test's own configuration, the driver's login run
// and its answers file.
#pragma once

#include "tools/sshdrv/tests/kex_testing.h"

#include <unistd.h>

#include <string>
#include <vector>

namespace sshdrv_testing {

class LoginSshdTest : public KexTest {
  protected:
    static constexpr const char* kUserPassword = "Right-pass-1";

    static void SetUpTestSuite() {
        if (::getuid() != 0) return;
        user_ = "tgauth" + std::to_string(::getpid());
        char tmpl[] = "/tmp/sshdrv-user-XXXXXX";
        home_ = ::mkdtemp(tmpl);
        ASSERT_EQ(Run("useradd -M -d " + home_.string() + " -s /bin/sh " + user_), 0);
        ASSERT_EQ(Run("echo '" + user_ + ":" + kUserPassword + "' | chpasswd"), 0);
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
        user_.clear();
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
        EXPECT_TRUE(AwaitListening(sshd, dir_ / "sshd.log")) << Read(dir_ / "sshd.log");
        Trust("rsa", port_);
        return port_;
    }

    // A key file written by the writer into the device; its device path.
    std::string KeyFile(const std::string& key, const std::string& options) {
        std::string name = key + ".key";
        EXPECT_EQ(Run(TAGSTAGE_TEST_PYTHON " " TAGSTAGE_TEST_SOURCE_DIR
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
    int Login(const std::vector<std::string>& args, std::string* out, bool with_user = true,
              const std::string& host = "127.0.0.1", std::string* err = nullptr) {
        std::vector<std::string> all = {"-login", "-v", "-P", std::to_string(port_)};
        if (with_user) all.insert(all.end(), {"-l", user_});
        all.insert(all.end(), args.begin(), args.end());
        all.push_back(host);
        return Drive(all, out, {}, err);
    }

    inline static std::string user_;
    inline static fs::path home_;
    int port_ = 0;
};

// The texts appear in this order in the driver's output.
inline void ExpectInOrder(const std::string& out, const std::vector<std::string>& texts) {
    size_t at = 0;
    for (const std::string& t : texts) {
        size_t found = out.find(t, at);
        ASSERT_NE(found, std::string::npos) << "\"" << t << "\" in order in:\n" << out;
        at = found + t.size();
    }
}

} // namespace sshdrv_testing
