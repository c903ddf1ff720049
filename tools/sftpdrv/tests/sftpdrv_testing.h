// Helpers of the sftp driver's tests against Debian's sshd: a test user made
// as root whose home holds the server's files, sshd as root with the test's
// own configuration (one per test program where it can be shared), a fresh
// device root per test with the store of known host keys, and the driver
// run with a batch file or standard input.
#pragma once

#include "tools/sshdrv/tests/driver_testing.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace sftpdrv_testing {

using namespace sshdrv_testing;

inline std::string Quote(const std::string& s) {
    std::string q = "'";
    for (char ch : s)
        q += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
    return q + "'";
}

inline int Sh(const std::string& cmd) {
    return std::system((cmd + " >/dev/null 2>&1").c_str());
}

inline std::string FileHash(const fs::path& path) {
    FILE* in = std::fopen(path.c_str(), "rb");
    if (!in) return "missing";
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
    std::vector<char> buf(1 << 20);
    for (size_t n; (n = std::fread(buf.data(), 1, buf.size(), in)) > 0;)
        EVP_DigestUpdate(ctx, buf.data(), n);
    std::fclose(in);
    unsigned char md[32];
    unsigned n = 0;
    EVP_DigestFinal_ex(ctx, md, &n);
    EVP_MD_CTX_free(ctx);
    std::string hex;
    char two[3];
    for (unsigned i = 0; i < n; ++i) {
        std::snprintf(two, sizeof two, "%02x", md[i]);
        hex += two;
    }
    return hex;
}

// Bytes that differ at every offset within a 251-byte period.
inline void WritePattern(const fs::path& path, size_t size) {
    FILE* out = std::fopen(path.c_str(), "wb");
    std::vector<char> buf(1 << 20);
    size_t done = 0;
    while (done < size) {
        size_t n = std::min(buf.size(), size - done);
        for (size_t i = 0; i < n; ++i)
            buf[i] = static_cast<char>(((done + i) * 7 + (done + i) / 251) & 0xff);
        std::fwrite(buf.data(), 1, n, out);
        done += n;
    }
    std::fclose(out);
}

struct DriverRun {
    int code = -1;
    std::string out, err; // standard output and standard error
};

class SftpSshdTest : public ::testing::Test {
  protected:
    static constexpr const char* kPassword = "Right-pass-1";

    // The user and its home, the host key; sshd with the lines added.
    static void MakeUserAndSshd(const char* prefix, const std::vector<std::string>& lines) {
        if (::getuid() != 0) return;
        user_ = prefix + std::to_string(::getpid());
        char tmpl[] = "/tmp/sftpdrv-home-XXXXXX";
        home_ = ::mkdtemp(tmpl);
        ASSERT_EQ(Sh("useradd -M -d " + home_.string() + " -s /bin/sh " + user_), 0);
        ASSERT_EQ(Sh("echo '" + user_ + ":" + kPassword + "' | chpasswd"), 0);
        ASSERT_EQ(Sh("chown " + user_ + " " + home_.string()), 0);
        fs::permissions(home_, fs::perms::owner_all | fs::perms::group_read |
                                   fs::perms::group_exec | fs::perms::others_read |
                                   fs::perms::others_exec);
        char ktmpl[] = "/tmp/sftpdrv-sshd-XXXXXX";
        sshd_dir_ = ::mkdtemp(ktmpl);
        ASSERT_EQ(Sh("ssh-keygen -q -t rsa -N '' -f " + (sshd_dir_ / "rsa").string()), 0);
        // The user's key: the client logs in with it as often as it opens.
        ASSERT_EQ(
            Sh("ssh-keygen -q -t rsa -b 2048 -m PEM -N '' -f " + (sshd_dir_ / "user").string()), 0);
        fs::permissions(sshd_dir_, fs::perms::owner_all | fs::perms::group_read |
                                       fs::perms::group_exec | fs::perms::others_read |
                                       fs::perms::others_exec);
        fs::create_directories("/run/sshd");
        port_ = FreePort();
        std::ofstream conf(sshd_dir_ / "sshd_config");
        conf << "Port " << port_ << "\nListenAddress 127.0.0.1\n"
             << "HostKey " << (sshd_dir_ / "rsa").string() << "\n"
             << "HostKeyAlgorithms +ssh-rsa\nPidFile none\nStrictModes no\nLogLevel DEBUG1\n"
             << "UsePAM no\nPasswordAuthentication yes\nKbdInteractiveAuthentication no\n"
             << "PrintMotd no\nPrintLastLog no\nMaxStartups 100\n"
             << "PubkeyAcceptedAlgorithms +ssh-rsa\n"
             << "AuthorizedKeysFile " << (sshd_dir_ / "user.pub").string() << "\n";
        for (const std::string& l : lines)
            conf << l << "\n";
        conf.close();
        sshd_ = new Child;
        sshd_->Start({"/usr/sbin/sshd", "-D", "-e", "-f", (sshd_dir_ / "sshd_config").string()},
                     sshd_dir_ / "sshd.log");
        ASSERT_TRUE(AwaitListening(*sshd_, sshd_dir_ / "sshd.log")) << Read(sshd_dir_ / "sshd.log");
    }
    static void TearDownTestSuite() {
        if (user_.empty()) return;
        delete sshd_;
        sshd_ = nullptr;
        Sh("userdel " + user_);
        fs::remove_all(home_);
        fs::remove_all(sshd_dir_);
        user_.clear();
    }

    void SetUp() override {
        if (::getuid() != 0) GTEST_SKIP() << "the tests need root to make a test user and run sshd";
        char tmpl[] = "/tmp/sftpdrv-test-XXXXXX";
        dir_ = ::mkdtemp(tmpl);
        std::string cedev = std::string(TAGSTAGE_TEST_BINARY_DIR) + "/tools/cedev/cedev";
        ASSERT_EQ(Sh(cedev + " init " + Quote(Device().string())), 0);
        fs::create_directories(Local());
        ASSERT_EQ(std::system((std::string(HOSTKEY_LINE_PROGRAM) + " 127.0.0.1 " +
                               std::to_string(port_) + " < " + (sshd_dir_ / "rsa.pub").string() +
                               " > " + (Local() / "hostkeys").string())
                                  .c_str()),
                  0);
        ASSERT_EQ(Sh(TAGSTAGE_TEST_PYTHON " " TAGSTAGE_TEST_SOURCE_DIR
                                          "/tools/keyfile/write_keyfile.py " +
                     (sshd_dir_ / "user").string() + " " + (Local() / "user.key").string()),
                  0);
        // Each test has its own remote folder in the user's home.
        remote_name_ = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(Remote());
        fs::create_directories(Remote());
        Own(Remote());
    }
    void TearDown() override {
        if (!dir_.empty()) fs::remove_all(dir_);
        if (!remote_name_.empty()) fs::remove_all(Remote());
    }

    fs::path Device() const { return dir_ / "device"; }
    // The device's file system: the device path "\x" is Local() / "x".
    fs::path Local() const { return dir_ / "device" / "fs"; }
    fs::path Remote() const { return home_ / remote_name_; }
    static void Own(const fs::path& p) { Sh("chown -R " + user_ + " " + Quote(p.string())); }

    // The driver's arguments for the shared sshd and the test user.
    std::vector<std::string> Login() const {
        return {"-P", std::to_string(port_), "-l", user_, "-i", "\\user.key", "127.0.0.1"};
    }

    // The driver with the arguments and, as its batch file (-b) or its
    // standard input, the lines; each run starts in the test's remote folder.
    DriverRun Drive(const std::vector<std::string>& args, const std::vector<std::string>& lines,
                    bool batch = true, pid_t* started = nullptr) {
        std::ofstream in(dir_ / "commands");
        for (const std::string& l : lines)
            in << l << "\n";
        in.close();
        std::vector<std::string> argv = {SFTPDRV_PROGRAM, "-hostkeys", "\\hostkeys"};
        if (batch) argv.insert(argv.end(), {"-b", (dir_ / "commands").string()});
        argv.insert(argv.end(), args.begin(), args.end());
        pid_t pid = ::fork();
        if (pid == 0) {
            int fd = ::open((dir_ / "driver.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            int input = ::open(batch ? "/dev/null" : (dir_ / "commands").c_str(), O_RDONLY);
            int err = ::open((dir_ / "driver.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(input, 0);
            ::dup2(fd, 1);
            ::dup2(err, 2);
            ::setenv("TAGSTAGE_DEVICE_ROOT", Device().c_str(), 1);
            std::vector<char*> cargs;
            for (const std::string& a : argv)
                cargs.push_back(const_cast<char*>(a.c_str()));
            cargs.push_back(nullptr);
            ::execv(cargs[0], cargs.data());
            ::_exit(127);
        }
        if (started) *started = pid;
        return Finish(pid);
    }
    DriverRun Finish(pid_t pid) {
        DriverRun r;
        int status = 0;
        ::waitpid(pid, &status, 0);
        r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.out = Read(dir_ / "driver.out");
        r.err = Read(dir_ / "driver.err");
        return r;
    }
    // A batch in the test's remote folder over the shared login.
    DriverRun Batch(std::vector<std::string> lines) {
        lines.insert(lines.begin(), "cd " + remote_name_);
        return Drive(Login(), lines);
    }

    inline static std::string user_;
    inline static fs::path home_, sshd_dir_;
    inline static int port_ = 0;
    inline static Child* sshd_ = nullptr;
    fs::path dir_;
    std::string remote_name_;
};

inline bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

inline int Count(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// The texts appear in this order in the output.
inline void ExpectInOrder(const std::string& out, const std::vector<std::string>& texts) {
    size_t at = 0;
    for (const std::string& t : texts) {
        size_t found = out.find(t, at);
        ASSERT_NE(found, std::string::npos) << "\"" << t << "\" in order in:\n" << out;
        at = found + t.size();
    }
}

} // namespace sftpdrv_testing
