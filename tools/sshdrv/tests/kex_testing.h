// Helpers of the key-exchange tests: a test folder with host keys, its
// device's settings, the store of known host keys, the driver run, the
// scripted key-exchange peer and sshd with a configuration of the test's own.
#pragma once

#include "tools/sshdrv/tests/driver_testing.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace sshdrv_testing {

class KexTest : public ::testing::Test {
  protected:
    fs::path dir_;

    void SetUp() override {
        char tmpl[] = "/tmp/sshdrv-kex-XXXXXX";
        dir_ = ::mkdtemp(tmpl);
        fs::create_directories(dir_ / "device" / "fs");
        for (const char* kind : {"rsa", "dsa"})
            ASSERT_EQ(std::system(("ssh-keygen -q -t " + std::string(kind) + " -N '' -f " +
                                   (dir_ / kind).string() + " > /dev/null")
                                      .c_str()),
                      0);
        // An empty default session, so every run starts from the stored defaults.
        Settings({});
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Stored sessions of the device: "Default Settings" and others by name.
    void Settings(const std::vector<std::string>& values,
                  const std::map<std::string, std::vector<std::string>>& others = {}) {
        fs::path reg = dir_ / "settings.reg";
        std::ofstream out(reg);
        const char* base = "[HKEY_CURRENT_USER\\Software\\KestrelWorks\\Vireo\\Sessions\\";
        out << base << "Default%20Settings]\n";
        for (const std::string& v : values)
            out << v << "\n";
        for (const auto& [name, vals] : others) {
            out << "\n" << base << name << "]\n";
            for (const std::string& v : vals)
                out << v << "\n";
        }
        out.close();
        std::string cedev = std::string(TAGSTAGE_TEST_BINARY_DIR) + "/tools/cedev/cedev";
        std::string root = (dir_ / "device").string();
        fs::remove_all(dir_ / "device");
        ASSERT_EQ(std::system((cedev + " init '" + root + "' > /dev/null").c_str()), 0);
        ASSERT_EQ(
            std::system((cedev + " reg import '" + root + "' '" + reg.string() + "'").c_str()), 0);
    }

    // The store holds the public key of the named key file for the port.
    void Trust(const std::string& key, int port) {
        ASSERT_EQ(std::system((std::string(HOSTKEY_LINE_PROGRAM) + " 127.0.0.1 " +
                               std::to_string(port) + " < " + (dir_ / key).string() + ".pub > " +
                               (dir_ / "device" / "fs" / "hostkeys").string())
                                  .c_str()),
                  0);
    }

    // `ssh-keygen -l -E md5` of the key's public half: "xx:xx:...".
    std::string Md5Fingerprint(const std::string& key) {
        fs::path out = dir_ / "fp";
        std::system(("ssh-keygen -l -E md5 -f " + (dir_ / key).string() + ".pub > " + out.string())
                        .c_str());
        std::string text = Read(out);
        size_t at = text.find("MD5:");
        return at == std::string::npos ? text : text.substr(at + 4, 47);
    }

    // The driver's run; its error stream goes to *error when given, else
    // into the output.
    int Drive(const std::vector<std::string>& args, std::string* output,
              const std::vector<std::string>& env = {}, std::string* error = nullptr) {
        Child c;
        std::vector<std::string> argv = {"env"};
        argv.insert(argv.end(), env.begin(), env.end());
        argv.push_back(SSHDRV_PROGRAM);
        argv.push_back("-hostkeys");
        argv.push_back("\\hostkeys");
        argv.insert(argv.end(), args.begin(), args.end());
        fs::path err = error ? dir_ / "driver.err" : fs::path();
        c.Start(argv, dir_ / "driver.out", (dir_ / "device").string(), err);
        int code = c.Wait();
        *output = Read(dir_ / "driver.out");
        if (error) *error = Read(err);
        return code;
    }

    // The scripted peer serving one connection; its port. Its events go to
    // peer.events.
    int StartPeer(Child& peer, const std::string& key, const std::vector<std::string>& options) {
        fs::remove(dir_ / "port");
        std::vector<std::string> argv = {
            TAGSTAGE_TEST_PYTHON, TAGSTAGE_TEST_SOURCE_DIR "/tools/sshdrv/tests/kex_peer.py",
            (dir_ / "port").string(), (dir_ / "peer.events").string(), (dir_ / key).string()};
        argv.insert(argv.end(), options.begin(), options.end());
        peer.Start(argv, dir_ / "peer.log");
        EXPECT_TRUE(Eventually([&] { return fs::exists(dir_ / "port"); }))
            << Read(dir_ / "peer.log");
        return std::stoi(Read(dir_ / "port"));
    }
    std::string PeerEvents(Child& peer) {
        peer.Wait();
        return Read(dir_ / "peer.events");
    }

    // sshd with the lines added to a base configuration; its port.
    int StartSshd(Child& sshd, const std::vector<std::string>& lines) {
        int port = FreePort();
        std::ofstream conf(dir_ / "sshd_config");
        conf << "Port " << port << "\nListenAddress 127.0.0.1\n"
             << "HostKey " << (dir_ / "rsa").string() << "\n"
             << "HostKey " << (dir_ / "dsa").string() << "\n"
             << "PidFile none\nUsePAM no\nStrictModes no\nLogLevel DEBUG1\n";
        for (const std::string& l : lines)
            conf << l << "\n";
        conf.close();
        std::vector<std::string> argv = {"/usr/sbin/sshd", "-D", "-e", "-f",
                                         (dir_ / "sshd_config").string()};
        if (::getuid() == 0) {
            // As root sshd wants its privilege-separation folder; as nobody it
            // runs from the test's folder alone.
            EXPECT_EQ(std::system(("chown -R nobody " + dir_.string()).c_str()), 0);
            argv.insert(argv.begin(),
                        {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"});
        }
        fs::remove(dir_ / "sshd.log");
        sshd.Start(argv, dir_ / "sshd.log");
        EXPECT_TRUE(AwaitListening(sshd, dir_ / "sshd.log")) << Read(dir_ / "sshd.log");
        return port;
    }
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

} // namespace sshdrv_testing
