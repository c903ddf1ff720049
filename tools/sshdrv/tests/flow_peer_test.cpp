// Flow control of a local forward against the scripted channel peer: a
// window of 0 at open with a small maximum packet towards the server, and a
// slow local reader behind the server's data, each byte for byte with the
// driver's peak memory bounded by the windows, not by the bytes moved.
#include "tools/sshdrv/tests/kex_testing.h"
#include "tools/testing/sanitizers.h"

#include <climits>
#include <cstring>

namespace {

using namespace sshdrv_testing;

constexpr const char* kPeers = TAGSTAGE_TEST_SOURCE_DIR "/tools/sshdrv/tests/forward_peers.py";

#ifdef TAGSTAGE_LONG_TESTS
constexpr long kSize = 256L << 20;
#else
constexpr long kSize = 24L << 20;
#endif
// A driver that held what it moved would pass this at once; the peak is not
// bounded under AddressSanitizer, whose quarantine keeps what was freed.
constexpr long kPeakLimitKiB = kUnderAddressSanitizer ? LONG_MAX : 20 << 10;

class FlowPeer : public KexTest {
  protected:
    // The peer runs the scenario; the driver forwards local ports to it
    // (the first is returned, all are in lports_).
    int Start(const std::string& scenario, int forwards = 1) {
        fs::remove(dir_ / "port");
        peer_.Start({TAGSTAGE_TEST_PYTHON,
                     TAGSTAGE_TEST_SOURCE_DIR "/tools/sshdrv/tests/channel_peer.py",
                     (dir_ / "port").string(), (dir_ / "peer.events").string(),
                     (dir_ / "rsa").string(), scenario},
                    dir_ / "peer.log");
        EXPECT_TRUE(Eventually([&] { return fs::exists(dir_ / "port"); }))
            << Read(dir_ / "peer.log");
        int port = std::stoi(Read(dir_ / "port"));
        Trust("rsa", port);
        std::vector<std::string> argv = {SSHDRV_PROGRAM, "-hostkeys",
                                         "\\hostkeys",   "-session",
                                         "-N",           "-v",
                                         "-log",         (dir_ / "driver.log").string(),
                                         "-pw",          "pw",
                                         "-l",           "someone",
                                         "-P",           std::to_string(port)};
        for (int i = 0; i < forwards; ++i) {
            lports_.push_back(FreePort());
            argv.push_back("-L");
            argv.push_back(std::to_string(lports_.back()) + ":127.0.0.1:" + std::to_string(i + 1));
        }
        argv.push_back("127.0.0.1");
        driver_.Start(argv, dir_ / "driver.out", (dir_ / "device").string());
        std::string last = "Local port " + std::to_string(lports_.back());
        EXPECT_TRUE(Eventually([&] { return Has(Read(dir_ / "driver.log"), last); }))
            << Read(dir_ / "driver.log") << Read(dir_ / "driver.out");
        return lports_[0];
    }
    std::string Output(const std::string& cmd) {
        std::system((cmd + " > " + (dir_ / "cmd.out").string() + " 2>&1").c_str());
        return Read(dir_ / "cmd.out");
    }
    std::string Events() { return Read(dir_ / "peer.events"); }
    // The driver's peak resident memory so far.
    long PeakKiB() {
        std::string status = Read("/proc/" + std::to_string(driver_.pid) + "/status");
        size_t at = status.find("VmHWM:");
        return at == std::string::npos ? -1 : std::atol(status.c_str() + at + 6);
    }
    std::string Digest() {
        return Output(TAGSTAGE_TEST_PYTHON " " + std::string(kPeers) + " digest " +
                      std::to_string(kSize));
    }
    Child peer_, driver_;
    std::vector<int> lports_;
};

TEST_F(FlowPeer, ZeroWindowAndSmallMaximumPacketCarryAnUploadWhole) {
    int lport = Start("flow-up:" + std::to_string(kSize));
    Output(TAGSTAGE_TEST_PYTHON " " + std::string(kPeers) + " put " + std::to_string(lport) + " " +
           std::to_string(kSize));
    std::string want = Digest(); // "sha256 length\n"
    std::string sha = want.substr(0, want.find(' '));
    ASSERT_TRUE(Eventually([&] { return Has(Events(), "received "); })) << Events();
    EXPECT_TRUE(
        Has(Events(), "received " + std::to_string(kSize) + " bytes, largest 512, sha256 " + sha))
        << Events();
    EXPECT_FALSE(Has(Events(), "beyond the window")) << Events();
    long peak = PeakKiB();
    EXPECT_GT(peak, 0);
    EXPECT_LT(peak, kPeakLimitKiB);
}

TEST_F(FlowPeer, ASlowLocalReaderHoldsTheServerToTheWindow) {
    int lport = Start("flow-down:" + std::to_string(kSize));
    std::string got = Output(TAGSTAGE_TEST_PYTHON " " + std::string(kPeers) + " fetch " +
                             std::to_string(lport) + " " + std::to_string(kSize) + " 65536 1");
    EXPECT_EQ(got, Digest());
    ASSERT_TRUE(Eventually([&] { return Has(Events(), "sent "); })) << Events();
    // The client never granted more than its window.
    EXPECT_TRUE(Has(Events(), "sent " + std::to_string(kSize) + " bytes, widest window 16384"))
        << Events();
    long peak = PeakKiB();
    EXPECT_GT(peak, 0);
    EXPECT_LT(peak, kPeakLimitKiB);
}

// The server stops reading: once the SSH socket's backlog passes 0x8000
// every forward is frozen, and when the server reads again all of them
// move on, each byte for byte.
TEST_F(FlowPeer, ASocketBacklogHoldsEveryForwardUntilItShrinks) {
    constexpr long kEach = 48L << 20; // beyond what the systems' buffers hold
    Start("flow-stall:" + std::to_string(kEach), 2);
    Child put[2];
    for (int i = 0; i < 2; ++i)
        put[i].Start({TAGSTAGE_TEST_PYTHON,
                      TAGSTAGE_TEST_SOURCE_DIR "/tools/sshdrv/tests/counting_put.py",
                      std::to_string(lports_[i]), std::to_string(kEach),
                      (dir_ / ("count" + std::to_string(i))).string()},
                     dir_ / ("put" + std::to_string(i) + ".log"));
    ASSERT_TRUE(Eventually([&] { return Has(Events(), "opened 2"); })) << Events();
    // Both writers make no progress any more (or one has finished, which
    // the counts below show).
    auto counts = [&] {
        return std::make_pair(std::atol(Read(dir_ / "count0").c_str()),
                              std::atol(Read(dir_ / "count1").c_str()));
    };
    std::pair<long, long> seen = counts();
    int still = 0;
    ASSERT_TRUE(Eventually([&] {
        std::pair<long, long> now = counts();
        still = now == seen ? still + 1 : 0;
        seen = now;
        return still >= 50 || now.first == kEach || now.second == kEach;
    }));
    EXPECT_LT(seen.first, kEach);
    EXPECT_LT(seen.second, kEach);
    long held = PeakKiB();
    EXPECT_LT(held, kPeakLimitKiB);
    std::ofstream(dir_ / "peer.events.go") << "go\n";
    for (Child& p : put)
        EXPECT_EQ(p.Wait(), 0);
    std::string want =
        Output(TAGSTAGE_TEST_PYTHON " " + std::string(kPeers) + " digest " + std::to_string(kEach));
    std::string sha = want.substr(0, want.find(' '));
    ASSERT_TRUE(Eventually([&] { return Count(Events(), "received ") == 2; })) << Events();
    for (int i = 0; i < 2; ++i)
        EXPECT_TRUE(Has(Events(), "channel " + std::to_string(i) + " received " +
                                      std::to_string(kEach) + " bytes, sha256 " + sha))
            << Events();
    EXPECT_LT(PeakKiB(), kPeakLimitKiB);
}

} // namespace
