// SSH-1 forwards of the driver through the scripted SSH-1 server to a
// loopback service the test starts: a local forward (PORT_OPEN from the
// client), a remote forward (PORT_FORWARD_REQUEST, then PORT_OPEN from the
// server), each carrying a stream byte for byte and closing with the four
// close messages; and X11 opens from the server relayed to a display of the
// test's own, the fake authorisation checked and replaced.
#include "tools/sshdrv/tests/ssh1_testing.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace sshdrv_testing;

constexpr const char* kPeers = TAGSTAGE_TEST_SOURCE_DIR "/tools/sshdrv/tests/forward_peers.py";
constexpr int kSize = 300000;

class Ssh1Forward : public Ssh1Test {
  protected:
    // The server and the driver running a held session whose standard input
    // stays open until Finish.
    void Start(const std::vector<std::string>& peer_options, const std::vector<std::string>& args,
               const std::string& ready) {
        fs::remove(dir_ / "port");
        std::vector<std::string> argv = {TAGSTAGE_TEST_PYTHON,
                                         TAGSTAGE_TEST_SOURCE_DIR "/tools/ssh1peer/ssh1peer.py",
                                         "--port-file",
                                         (dir_ / "port").string(),
                                         "--log",
                                         (dir_ / "peer.json").string(),
                                         "--host-key",
                                         (dir_ / "host1.ssh1").string(),
                                         "--password",
                                         "pw",
                                         "--hold"};
        argv.insert(argv.end(), peer_options.begin(), peer_options.end());
        peer_.Start(argv, dir_ / "peer.log");
        ASSERT_TRUE(Eventually([&] { return fs::exists(dir_ / "port"); }))
            << Read(dir_ / "peer.log");
        port_ = std::stoi(Read(dir_ / "port"));
        std::ofstream(dir_ / "device" / "fs" / "hostkeys")
            << "rsa " << port_ << " 127.0.0.1 " << host_key_text_ << "\n";
        ASSERT_EQ(::mkfifo((dir_ / "stdin").c_str(), 0600), 0);
        std::string cmd = "exec " + std::string(SSHDRV_PROGRAM) +
                          " -hostkeys '\\hostkeys' -session -v -1 -log " +
                          Quote((dir_ / "session.log").string()) + " -P " + std::to_string(port_) +
                          " -l someone -pw pw -T";
        for (const std::string& a : args)
            cmd += " " + Quote(a);
        cmd += " 127.0.0.1 < " + Quote((dir_ / "stdin").string());
        driver_.Start({"/bin/sh", "-c", cmd}, dir_ / "driver.out", (dir_ / "device").string());
        stdin_ = ::open((dir_ / "stdin").c_str(), O_WRONLY);
        ASSERT_GE(stdin_, 0);
        ASSERT_TRUE(Eventually([&] { return Has(Log(), ready); })) << Log();
    }
    // Standard input ends: EOF, the exit status, the end of both.
    int Finish() {
        ::close(stdin_);
        stdin_ = -1;
        int code = driver_.Wait();
        peer_code_ = peer_.Wait();
        peer_log_ = Read(dir_ / "peer.json");
        return code;
    }
    std::string Log() { return Read(dir_ / "session.log"); }
    int Service(Child& c) {
        fs::path portfile = dir_ / "service.port";
        c.Start({TAGSTAGE_TEST_PYTHON, kPeers, "source", portfile.string(), std::to_string(kSize)},
                dir_ / "service.log");
        EXPECT_TRUE(Eventually([&] { return fs::exists(portfile); }));
        return std::stoi(Read(portfile));
    }
    // What the fetch through the port read, beside what the service sent.
    void ExpectStream(int port) {
        std::string run = TAGSTAGE_TEST_PYTHON " " + std::string(kPeers);
        std::system((run + " fetch " + std::to_string(port) + " " + std::to_string(kSize) +
                     " 4096 > " + (dir_ / "got").string())
                        .c_str());
        std::system(
            (run + " digest " + std::to_string(kSize) + " > " + (dir_ / "want").string()).c_str());
        EXPECT_EQ(Read(dir_ / "got"), Read(dir_ / "want")) << Log();
    }
    void TearDown() override {
        if (stdin_ >= 0) ::close(stdin_);
        driver_.Stop();
        peer_.Stop();
        Ssh1Test::TearDown();
    }
    Child peer_, driver_;
    int stdin_ = -1;
};

TEST_F(Ssh1Forward, LocalForwardOpensThroughTheServer) {
    Child service;
    int sport = Service(service);
    int lport = FreePort();
    std::string spec = std::to_string(lport) + ":127.0.0.1:" + std::to_string(sport);
    Start({"--connect-forwards"}, {"-L", spec}, "Started session");
    ExpectStream(lport);
    ASSERT_TRUE(Eventually([&] { return Has(Read(dir_ / "peer.json"), "channel-freed"); }))
        << Read(dir_ / "peer.json");
    EXPECT_EQ(Finish(), 0) << Log();
    EXPECT_TRUE(Has(Log(), "Opening forwarded connection to 127.0.0.1:" + std::to_string(sport)))
        << Log();
    EXPECT_TRUE(Has(Log(), "Forwarded port closed")) << Log();
    std::string open = Event("port-open");
    EXPECT_EQ(Field(open, "port"), std::to_string(sport)) << peer_log_;
    EXPECT_EQ(Field(open, "ok"), "true") << peer_log_;
    // Both sides sent and received CLOSE and CLOSE_CONFIRMATION.
    EXPECT_TRUE(Has(peer_log_, "\"msg\": 24")) << peer_log_;
    EXPECT_TRUE(Has(peer_log_, "\"msg\": 25")) << peer_log_;
}

TEST_F(Ssh1Forward, RemoteForwardIsRequestedAndItsOpensAreServed) {
    Child service;
    int sport = Service(service);
    int rport = FreePort();
    std::string spec = std::to_string(rport) + ":127.0.0.1:" + std::to_string(sport);
    // A second remote forward to a destination the server never opens, and
    // a source address SSH-1 cannot carry.
    int other = FreePort();
    Start({"--listen-forwards"},
          {"-R", spec, "-R", "127.0.0.1:" + std::to_string(other) + ":localhost:9"},
          "Remote port forwarding from " + std::to_string(rport) + " enabled");
    EXPECT_TRUE(Has(Log(), "SSH-1 cannot handle remote source address spec \"127.0.0.1\"; "
                           "ignoring"))
        << Log();
    std::string req;
    for (int i = 0; !Event("forward-request", i).empty(); ++i)
        if (Field(Event("forward-request", i), "port") == std::to_string(rport))
            req = Event("forward-request", i);
    EXPECT_EQ(Field(req, "port"), std::to_string(rport)) << peer_log_;
    EXPECT_EQ(Field(req, "host"), "127.0.0.1") << peer_log_;
    EXPECT_EQ(Field(req, "hostport"), std::to_string(sport)) << peer_log_;
    ExpectStream(rport);
    ASSERT_TRUE(Eventually([&] { return Has(Read(dir_ / "peer.json"), "channel-freed"); }))
        << Read(dir_ / "peer.json");
    EXPECT_EQ(Finish(), 0) << Log();
    EXPECT_TRUE(
        Has(Log(), "Received remote port open request for 127.0.0.1:" + std::to_string(sport)))
        << Log();
    EXPECT_TRUE(Has(Log(), "Forwarded port opened successfully")) << Log();
}

TEST_F(Ssh1Forward, X11OpensReachTheDisplayWithTheLocalAuthorisation) {
    constexpr const char* kX11 = TAGSTAGE_TEST_SOURCE_DIR "/tools/sshdrv/tests/ssh1_x11.py";
    int dport = FreePort();
    ASSERT_GT(dport, 6000);
    Child display;
    display.Start({TAGSTAGE_TEST_PYTHON, kX11, "display", std::to_string(dport),
                   (dir_ / "display.ready").string(), (dir_ / "display.record").string()},
                  dir_ / "display.log");
    ASSERT_TRUE(Eventually([&] { return fs::exists(dir_ / "display.ready"); }));
    std::string screen = "127.0.0.1:" + std::to_string(dport - 6000) + ".1";
    Start({"--x11", "yes", "--x11-open-port", "0"},
          {"-X", "-x11-display", screen, "-x11-auth", "1"}, "Started session");
    ASSERT_TRUE(Eventually([&] { return !Event("listening").empty(); }))
        << Read(dir_ / "peer.json");
    std::string x11 = Event("x11");
    EXPECT_EQ(Field(x11, "proto"), "MIT-MAGIC-COOKIE-1") << x11;
    EXPECT_EQ(Field(x11, "screen"), "1") << x11;
    std::string cookie = Field(x11, "data");
    ASSERT_EQ(cookie.size(), 32u) << x11;
    std::string xport = Field(Event("listening"), "port");
    auto connect = [&](const std::string& data) {
        std::system((TAGSTAGE_TEST_PYTHON " " + std::string(kX11) + " client " + xport + " " +
                     data + " > " + (dir_ / "client.out").string() + " 2>&1")
                        .c_str());
        return Read(dir_ / "client.out");
    };
    EXPECT_EQ(connect(cookie), "accepted\n") << Log();
    std::string wrong = cookie;
    wrong[0] = wrong[0] == '0' ? '1' : '0';
    EXPECT_EQ(connect(wrong), "refused Vireo X11 proxy: MIT-MAGIC-COOKIE-1 data did not match\n")
        << Log();
    // Only the accepted one reached the display, without an authorisation.
    EXPECT_EQ(Read(dir_ / "display.record"), "setup l 0 0\n");
    EXPECT_EQ(Finish(), 0) << Log();
    for (const char* line :
         {"X11 forwarding enabled", "Received X11 connect request",
          "Opening X11 forward connection succeeded", "Opened X11 forward channel"})
        EXPECT_TRUE(Has(Log(), line)) << line << " in " << Log();
    display.Stop();
}

TEST_F(Ssh1Forward, CloseForAChannelStillOpeningEndsTheSession) {
    int lport = FreePort();
    Start({"--connect-forwards", "--fault", "close-half-open"},
          {"-L", std::to_string(lport) + ":127.0.0.1:9"}, "Started session");
    std::system((TAGSTAGE_TEST_PYTHON " " + std::string(kPeers) + " fetch " +
                 std::to_string(lport) + " 1 1 > /dev/null 2>&1")
                    .c_str());
    ASSERT_TRUE(Eventually([&] { return Has(Log(), "for half-open channel"); })) << Log();
    EXPECT_TRUE(Has(Log(), "Received CHANNEL_CLOSE for half-open channel 256")) << Log();
    EXPECT_NE(Finish(), 0) << Log();
}

} // namespace
