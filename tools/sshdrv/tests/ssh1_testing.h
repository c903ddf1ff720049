// Helpers of the SSH-1 session tests: the scripted SSH-1 server with a host
// key of the test's own (trusted in the store as an "rsa" key), SSH-1 key
// files made by the key-file writer, and the server's JSON log.
#pragma once

#include "tools/sshdrv/tests/channel_testing.h"

#include <string>
#include <vector>

namespace sshdrv_testing {

class Ssh1Test : public KexTest {
  protected:
    void SetUp() override {
        KexTest::SetUp();
        // 1024-bit host key and user key, as SSH-1 key files; the user key
        // also encrypted.
        for (const char* name : {"host1", "user1"})
            ASSERT_EQ(std::system(("ssh-keygen -q -t rsa -b 1024 -m PEM -N '' -f " +
                                   (dir_ / name).string() + " > /dev/null")
                                      .c_str()),
                      0);
        WriteKeyFile("host1", dir_ / "host1.ssh1", "");
        // The host key's text form in the store: "0x" exponent ",0x" modulus.
        ASSERT_EQ(std::system((TAGSTAGE_TEST_PYTHON
                               " -c 'import sys\n"
                               "from cryptography.hazmat.primitives import serialization as s\n"
                               "n=s.load_pem_private_key(open(sys.argv[1],\"rb\").read(),None)"
                               ".public_key().public_numbers()\n"
                               "print(\"0x%x,0x%x\" % (n.e, n.n))' " +
                               (dir_ / "host1").string() + " > " + (dir_ / "host1.text").string())
                                  .c_str()),
                  0);
        host_key_text_ = Read(dir_ / "host1.text");
        host_key_text_.pop_back();
        WriteKeyFile("user1", dir_ / "device" / "fs" / "user1.key", "");
        WriteKeyFile("user1", dir_ / "device" / "fs" / "user1-enc.key", "secret phrase");
    }
    void WriteKeyFile(const std::string& key, const fs::path& out, const std::string& passphrase) {
        ASSERT_EQ(std::system((TAGSTAGE_TEST_PYTHON
                               " " TAGSTAGE_TEST_SOURCE_DIR
                               "/tools/keyfile/write_keyfile.py --format ssh1 --comment " +
                               key + "-comment --passphrase " + Quote(passphrase) + " " +
                               (dir_ / key).string() + " " + Quote(out.string()))
                                  .c_str()),
                  0);
    }
    // Answers for the driver's prompts, one a line.
    fs::path Answers(const std::vector<std::string>& lines) {
        fs::path p = dir_ / "answers";
        std::ofstream out(p);
        for (const std::string& l : lines)
            out << l << "\n";
        return p;
    }
    // The server with its options, the store trusting its host key, the
    // driver with -1 and the arguments (the host added after them, then the
    // command words).
    SessionRun Run(const std::vector<std::string>& peer_options,
                   const std::vector<std::string>& args,
                   const std::vector<std::string>& command = {}, const fs::path& input = {}) {
        Child peer;
        fs::remove(dir_ / "port");
        fs::remove(dir_ / "peer.json");
        std::vector<std::string> argv = {TAGSTAGE_TEST_PYTHON,
                                         TAGSTAGE_TEST_SOURCE_DIR "/tools/ssh1peer/ssh1peer.py",
                                         "--port-file",
                                         (dir_ / "port").string(),
                                         "--log",
                                         (dir_ / "peer.json").string(),
                                         "--host-key",
                                         (dir_ / "host1.ssh1").string()};
        argv.insert(argv.end(), peer_options.begin(), peer_options.end());
        peer.Start(argv, dir_ / "peer.log");
        EXPECT_TRUE(Eventually([&] { return fs::exists(dir_ / "port"); }))
            << Read(dir_ / "peer.log");
        port_ = std::stoi(Read(dir_ / "port"));
        std::ofstream(dir_ / "device" / "fs" / "hostkeys")
            << "rsa " << port_ << " 127.0.0.1 " << host_key_text_ << "\n";
        std::vector<std::string> all = {"-1", "-P", std::to_string(port_)};
        all.insert(all.end(), args.begin(), args.end());
        all.push_back("127.0.0.1");
        all.insert(all.end(), command.begin(), command.end());
        SessionRun r = RunSession(dir_, all, input);
        peer_code_ = peer.Wait();
        peer_log_ = Read(dir_ / "peer.json");
        return r;
    }
    // The first line of the server's log with the event, or "".
    std::string Event(const std::string& ev, int nth = 0) const {
        std::string log = Read(dir_ / "peer.json");
        std::string key = "\"ev\": \"" + ev + "\"";
        size_t at = 0;
        for (;;) {
            at = log.find(key, at);
            if (at == std::string::npos) return "";
            if (nth-- == 0) break;
            ++at;
        }
        size_t start = log.rfind('\n', at);
        start = start == std::string::npos ? 0 : start + 1;
        return log.substr(start, log.find('\n', at) - start);
    }
    int Events(const std::string& ev) const { return Count(peer_log_, "\"ev\": \"" + ev + "\""); }
    // A field's text in one JSON line: a string without its quotes, else as written.
    static std::string Field(const std::string& line, const std::string& name) {
        std::string key = "\"" + name + "\": ";
        size_t at = line.find(key);
        if (at == std::string::npos) return "";
        at += key.size();
        if (line[at] == '"') return line.substr(at + 1, line.find('"', at + 1) - at - 1);
        return line.substr(at, line.find_first_of(",}", at) - at);
    }
    std::string host_key_text_;
    int port_ = 0;
    int peer_code_ = -1;
    std::string peer_log_;
};

} // namespace sshdrv_testing
