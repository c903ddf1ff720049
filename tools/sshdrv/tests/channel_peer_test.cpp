// Sessions against the scripted channel peer: the exit-signal forms,
// extended data of other types, a refused subsystem with its fallback,
// channels the server opens, a window of 0 with a small maximum packet,
// the window refill while the front end holds data, and the faults that
// end the session as protocol errors.
#include "tools/sshdrv/tests/channel_testing.h"

namespace {

using namespace sshdrv_testing;

class ChannelPeer : public KexTest {
  protected:
    // The peer runs the scenario; the driver runs the session against it.
    SessionRun Against(const std::string& scenario, std::vector<std::string> args,
                       const fs::path& input = {}) {
        Child peer;
        fs::remove(dir_ / "port");
        peer.Start({TAGSTAGE_TEST_PYTHON,
                    TAGSTAGE_TEST_SOURCE_DIR "/tools/sshdrv/tests/channel_peer.py",
                    (dir_ / "port").string(), (dir_ / "peer.events").string(),
                    (dir_ / "rsa").string(), scenario},
                   dir_ / "peer.log");
        EXPECT_TRUE(Eventually([&] { return fs::exists(dir_ / "port"); }))
            << Read(dir_ / "peer.log");
        int port = std::stoi(Read(dir_ / "port"));
        Trust("rsa", port);
        std::vector<std::string> all = {"-P", std::to_string(port), "-l", "someone", "-pw", "pw",
                                        "-T"};
        all.insert(all.end(), args.begin(), args.end());
        all.insert(all.begin() + 7, "127.0.0.1");
        SessionRun r = RunSession(dir_, all, input);
        peer.Wait();
        events_ = Read(dir_ / "peer.events");
        return r;
    }
    std::string events_;
};

TEST_F(ChannelPeer, ExitSignalForms) {
    struct Case {
        const char* scenario;
        const char* line; // the whole log line
        int code;
    } cases[] = {
        {"exit-numeric", "Server exited on signal 9 (core dumped) (\"boom\")\n", 137},
        {"exit-ambiguous", "Server exited on signal\n", 128},
        {"exit-neither", "Server exited on signal\n", 128},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scenario);
        SessionRun r = Against(c.scenario, {"true"});
        EXPECT_TRUE(Has(r.log, std::string("\n") + c.line)) << r.log;
        EXPECT_EQ(r.code, c.code) << r.log;
        EXPECT_TRUE(Has(r.log, "Exit code " + std::to_string(c.code))) << r.log;
    }
}

TEST_F(ChannelPeer, ExtendedDataOfOtherTypesIsDropped) {
    SessionRun r = Against("ext-data", {"true"});
    EXPECT_EQ(r.out, "out\n");
    EXPECT_EQ(r.err, "err-shown\n");
    EXPECT_EQ(r.code, 0) << r.log;
}

TEST_F(ChannelPeer, RefusedSubsystemFallsBackToTheCommand) {
    SessionRun r =
        Against("subsystem-refused", {"-subsystem", "sftp", "-fallback", "exec sftp-server"});
    EXPECT_EQ(r.code, 0) << r.log;
    EXPECT_TRUE(Has(r.log, "Primary command failed; attempting fallback")) << r.log;
    EXPECT_TRUE(Has(events_, "request subsystem sftp\nrequest exec exec sftp-server\n")) << events_;
}

TEST_F(ChannelPeer, ServerOpenedChannelsAreRefusedWithTheirTexts) {
    SessionRun r = Against("server-opens", {"true"});
    EXPECT_EQ(r.code, 0) << r.log;
    for (const char* refused :
         {"refused x11 100 2 X11 forwarding is not enabled",
          "refused auth-agent@openssh.com 101 2 Agent forwarding is not enabled",
          "refused weird@example.org 102 2 Unsupported channel type requested",
          "refused forwarded-tcpip 103 2 Remote port is not recognised"})
        EXPECT_TRUE(Has(events_, refused)) << refused << " in:\n" << events_;
    for (const char* line : {"Received X11 connect request from 127.0.0.1:6010",
                             "Received remote port 9999 open request from 127.0.0.1:5555",
                             "Rejected channel open: Remote port is not recognised"})
        EXPECT_TRUE(Has(r.log, line)) << line << " in:\n" << r.log;
}

TEST_F(ChannelPeer, ZeroWindowAndSmallMaximumPacketCarryInputWhole) {
    std::string data;
    for (uint32_t i = 0; i < 200000; ++i)
        data += static_cast<char>((i * 2654435761u) >> 24);
    std::ofstream(dir_ / "input", std::ios::binary) << data;
    SessionRun r = Against("window-zero", {"cat"}, dir_ / "input");
    EXPECT_EQ(r.code, 0) << r.log;
    EXPECT_FALSE(Has(events_, "beyond the window")) << events_;
    // sha256 of the input, computed by the test's own tool.
    std::ofstream(dir_ / "expect.py")
        << "import hashlib,sys\nprint(hashlib.sha256(open(sys.argv[1],'rb').read()).hexdigest())\n";
    std::system((TAGSTAGE_TEST_PYTHON " " + (dir_ / "expect.py").string() + " " +
                 (dir_ / "input").string() + " > " + (dir_ / "sha").string())
                    .c_str());
    std::string sha = Read(dir_ / "sha");
    sha.pop_back();
    EXPECT_TRUE(Has(events_, "received 200000 bytes, largest 100, sha256 " + sha)) << events_;
}

TEST_F(ChannelPeer, HeldOutputRefillsTheWindowLateAndDataBeyondItIsAnError) {
    SessionRun r = Against("hold", {"-hold", "12288", "true"});
    // Four pieces of 0x1000 with 0x3000 held: one adjustment, to 0x1000.
    EXPECT_TRUE(Has(events_, "adjust 93 by 4096\n")) << events_;
    EXPECT_TRUE(Has(events_, "disconnect 2 Received channel data beyond the channel window"))
        << events_;
    EXPECT_EQ(r.code, 255) << r.log;
}

TEST_F(ChannelPeer, FaultsEndTheSessionAsProtocolErrors) {
    struct Case {
        const char* scenario;
        const char* text;
    } cases[] = {
        {"fault-data", "Received channel data for nonexistent channel 999"},
        {"fault-ext-data", "Received channel extended data for nonexistent channel 999"},
        {"fault-eof", "Received channel EOF for nonexistent channel 999"},
        {"fault-confirm", "Received channel open confirmation for nonexistent channel 999"},
        {"fault-failure", "Received channel open failure for nonexistent channel 999"},
        {"fault-oversized", "Received channel data larger than the maximum packet"},
        {"fault-maxpkt-zero", "Server's channel confirmation gave a maximum packet of 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scenario);
        SessionRun r = Against(c.scenario, {"true"});
        EXPECT_TRUE(Has(events_, std::string("disconnect 2 ") + c.text)) << events_;
        EXPECT_TRUE(Has(r.log, c.text)) << r.log;
        EXPECT_EQ(r.code, 255) << r.log;
    }
}

} // namespace
