// The program registers with the test server: a device prepared with cedev
// and a bootstrap file naming the server, plain TCP and TLS; a server command
// that starts the CAB installer ends the program.
#include "tests/bootstrap_device.h"
#include "tests/log_lines.h"

#include "ce/ce.h"
#include "ce/testing/fresh_device.h"
#include "ce/testing/test_pki.h"
#include "tools/testing/ds_test_server.h"

#include <gtest/gtest.h>

#include <cstdlib>

using ce::testing::FreshDevice;
using dsserver_test::Event;
using dsserver_test::Events;
using dsserver_test::FramesOf;
using dsserver_test::TestServer;
using dsserver_test::UnusedPort;
using namespace e2e;

namespace {

// The GUID text of a UUID of 32 hexadecimal digits: a little-endian u32,
// two little-endian u16, then eight single bytes.
std::string GuidText(const std::string& hex) {
    auto byte = [&](int i) { return hex.substr(2 * i, 2); };
    return "{" + byte(3) + byte(2) + byte(1) + byte(0) + "-" + byte(5) + byte(4) + "-" + byte(7) +
           byte(6) + "-" + byte(8) + byte(9) + "-" + byte(10) + byte(11) + byte(12) + byte(13) +
           byte(14) + byte(15) + "}";
}

// A plain device from cedev with the bootstrap file naming the servers.
void PrepareDevice(const FreshDevice& device, const std::vector<std::string>& servers) {
    ASSERT_EQ(Cedev("init '" + device.Root().string() + "'"), 0);
    ASSERT_EQ(
        Cedev("profile set '" + device.Root().string() + "' Device OEMInfo 'Harbour Scanner'"), 0);
    std::string ini = "[Connection]\r\n";
    for (size_t i = 0; i < servers.size(); ++i)
        ini += "DeploySvr" + std::to_string(i + 1) + "=" + servers[i] + "\r\n";
    ini += "[Comm]\r\nBroadcast=0\r\n[Info]\r\nSiteName=Harbour\r\nMethod=87\r\n";
    PlaceBootstrapFile(ini);
}

// Connection 0 registers, gets two pulses and a type without class, then
// the server closes; connection 1 is the next pass.
// Between the pulses a host second: 100 seconds of the device's clock.
const std::vector<std::string> kScripts = {
    "expect:22,pulse,expect:3,sleep:1,pulse,expect:3,unknown:50,expect:1,close", "expect:22,hold"};

void ExpectRegistrationAndReconnect(const TestServer& server, const FreshDevice& device) {
    Events all = server.Read();
    Events infos = FramesOf(all, 22);
    ASSERT_GE(infos.size(), 2u) << server.Errors();
    const Event& first = infos[0];
    EXPECT_EQ(first.Int("conn"), 0);
    EXPECT_EQ(first.Int("byte10"), 1);
    EXPECT_EQ(first.Int("flags") & 3, 0);
    // A complete snapshot: the cache is dropped before every registration.
    EXPECT_EQ(first.Get("s.SnapshotID"), "1");
    // The facts of this device, as cedev prepared it.
    EXPECT_EQ(first.Get("s.OEM"), "Harbour Scanner");
    EXPECT_EQ(first.Get("s.Platform"), "PocketPC");
    // Its ID is made from the UUID that cedev gave it.
    std::string uuid = ce::ProfileGet("Device", "HalUuid");
    ASSERT_EQ(uuid.size(), 32u);
    EXPECT_EQ(first.Get("s.ID"), GuidText(uuid));
    EXPECT_TRUE(FramesOf(all, -1, "bad-frame").empty());

    Events pulses = FramesOf(all, 3, "sent"), echoes = FramesOf(all, 3);
    ASSERT_EQ(echoes.size(), 2u);
    for (size_t i = 0; i < echoes.size(); ++i) {
        EXPECT_EQ(echoes[i].Int("conn"), 0);
        EXPECT_EQ(echoes[i].Int("seq"), pulses[i].Int("seq"));
        EXPECT_EQ(echoes[i].Int("flags") & 3, 1);
    }

    Events replies = FramesOf(all, 1);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].Int("error"), 12);
    EXPECT_EQ(replies[0].Int("f.answered"), 50);
    EXPECT_EQ(replies[0].Int("seq"), FramesOf(all, 50, "sent")[0].Int("seq"));
    EXPECT_EQ(infos[1].Int("conn"), 1);

    // The next pass came after the loop's wait of 10 seconds.
    std::vector<LogLine> connected = LinesWith(ReadLog(device), "SCC: Connected to ");
    ASSERT_GE(connected.size(), 2u);
    EXPECT_GE(connected[1].seconds - connected[0].seconds, 10.0);
}

TEST(DSConnectTest, RegistersEchoesPulsesAnswersUnknownTypesAndReconnects) {
    FreshDevice device("100");
    TestServer server(kScripts);
    ASSERT_TRUE(server.Started()) << server.Errors();
    PrepareDevice(device, {server.Address()});
    Program run({});
    ASSERT_TRUE(server.WaitFor([](const Events& e) { return FramesOf(e, 22).size() >= 2; }))
        << server.Errors();
    run.Stop();
    ExpectRegistrationAndReconnect(server, device);
    EXPECT_EQ(LinesWith(ReadLog(device), "PumpMessages failed, return code: 2").size(), 1u);
}

TEST(DSConnectTest, WithTheFirstServerDownTheSecondIsReached) {
    FreshDevice device("100");
    TestServer server({"expect:22,close"});
    ASSERT_TRUE(server.Started()) << server.Errors();
    std::string down = "127.0.0.1:" + std::to_string(UnusedPort());
    PrepareDevice(device, {down, server.Address()});
    // A UUID of sixteen zero bytes is none: no hardware identity at all.
    ce::ProfileSet("Device", "HalUuid", std::string(32, '0'));
    Program run({});
    ASSERT_TRUE(server.WaitFor([](const Events& e) { return !FramesOf(e, 22).empty(); }));
    run.Stop();
    // Such a device registers all the same, without an ID.
    EXPECT_FALSE(FramesOf(server.Read(), 22)[0].Has("s.ID"));
    // From a random entry round the list: the dead one at most once before.
    std::vector<LogLine> tries = LinesWith(ReadLog(device), "SCC: Connecting to ");
    std::vector<LogLine> connected = LinesWith(ReadLog(device), "SCC: Connected to ");
    ASSERT_FALSE(connected.empty());
    EXPECT_EQ(connected[0].message,
              "SCC: Connected to " + server.Address() + ", port=" + std::to_string(server.Port()));
    ASSERT_GE(tries.size(), 1u);
    ASSERT_LE(tries.size(), 2u);
    if (tries.size() == 2) {
        EXPECT_NE(tries[0].message.find(down), std::string::npos);
    }
    EXPECT_NE(tries.back().message.find(server.Address()), std::string::npos);
}

TEST(DSConnectTest, TheSameOverTlsWithTheServersRoot) {
    FreshDevice device("100");
    ce::testing::TestPki pki;
    TestServer server(kScripts, pki.Path("server.pem").string(), pki.Path("server.key").string());
    ASSERT_TRUE(server.Started()) << server.Errors();
    PrepareDevice(device, {server.Address()});
    // TLS on in the configuration and the server's root as the program's own.
    std::filesystem::copy_file(pki.Path("root.der"), device.Fs() / "Windows" / "TestRoot.cer");
    std::string reg = (device.Root() / "tls.reg").string();
    std::ofstream(reg) << "[HKEY_LOCAL_MACHINE\\Software\\Apps\\Quillfern\\Remote Tidewarden]\n"
                          "\"RootCA\"=\"\\\\Windows\\\\TestRoot.cer\"\n"
                          "[HKEY_LOCAL_MACHINE\\Software\\Apps\\Quillfern\\Remote "
                          "Tidewarden\\ZDA\\Comm]\n"
                          "\"TLS\"=dword:1\n";
    ASSERT_EQ(Cedev("reg import '" + device.Root().string() + "' '" + reg + "'"), 0);
    Program run({});
    ASSERT_TRUE(server.WaitFor([](const Events& e) { return FramesOf(e, 22).size() >= 2; }))
        << server.Errors();
    run.Stop();
    Events all = server.Read();
    EXPECT_TRUE(FramesOf(all, -1, "tls-error").empty());
    EXPECT_TRUE(FramesOf(all, -1, "accept")[0].Line().find("\"tls\": true") != std::string::npos);
    ExpectRegistrationAndReconnect(server, device);
}

} // namespace

namespace {

TEST(DSConnectTest, AServerThatFallsSilentIsLeftAfterThePulseTime) {
    FreshDevice device("100");
    TestServer server({"expect:22,hold"});
    ASSERT_TRUE(server.Started()) << server.Errors();
    PrepareDevice(device, {server.Address()});
    Program run({});
    ASSERT_TRUE(server.WaitFor([](const Events& e) { return FramesOf(e, 22).size() >= 2; }))
        << server.Errors();
    run.Stop();
    std::vector<LogLine> lines = ReadLog(device);
    std::vector<LogLine> connected = LinesWith(lines, "SCC: Connected to ");
    std::vector<LogLine> silent = LinesWith(lines, "CommMgr: Error 0x800705b4 receiving message");
    ASSERT_GE(connected.size(), 2u);
    ASSERT_GE(silent.size(), 1u);
    // Pulse (300 seconds) plus a fifth of it, and 10 more before a first pulse.
    EXPECT_GE(silent[0].seconds - connected[0].seconds, 370.0);
    EXPECT_LT(silent[0].seconds, connected[1].seconds);
}

// The hex of an ASCII text in UTF-16LE, as the server records data blocks.
std::string Utf16Hex(const std::string& text) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : text)
        hex += std::string{digits[c >> 4], digits[c & 15], '0', '0'};
    return hex;
}

TEST(DSConnectTest, ACabInstallerCommandRunsWithoutUiAndEndsTheProgramWithZero) {
    FreshDevice device("100");
    TestServer server({"expect:22,send:28:command=%5Cwindows%5Cwceload.exe%20%2Fnodelete%20"
                       "%5Ctemp%5Cp.cab:flags=1,expect:28,hold"});
    ASSERT_TRUE(server.Started()) << server.Errors();
    PrepareDevice(device, {server.Address()});
    Program run({});
    // The installer replaces the program: it ends of itself while the server
    // still holds the connection.
    EXPECT_EQ(run.Wait(), 0);
    // The server records the reply on its own time after the program ended.
    server.WaitFor([](const Events& e) { return !FramesOf(e, 28).empty(); });
    Events back = FramesOf(server.Read(), 28);
    ASSERT_EQ(back.size(), 1u) << server.Errors();
    EXPECT_EQ(back[0].Int("flags") & 3, 1);
    EXPECT_EQ(back[0].Int("f.result"), 1);
    // The script host got the command with "/noui" added after "/nodelete".
    EXPECT_NE(back[0].Get("f.data").find(Utf16Hex("wceload.exe /nodelete /noui \\temp\\p.cab")),
              std::string::npos)
        << back[0].Get("f.data");
}

TEST(DSConnectTest, OnePassRunsFromRegistrationToTheServersSilenceAndTheNext) {
    FreshDevice device("100");
    TestServer server({"expect:22,pulse,expect:3,send:22,expect:22,hold", "expect:22,hold"});
    ASSERT_TRUE(server.Started()) << server.Errors();
    PrepareDevice(device, {server.Address()});
    Program run({});
    ASSERT_TRUE(server.WaitFor([](const Events& e) { return FramesOf(e, 22).size() >= 3; }))
        << server.Errors();
    run.Stop();
    Events all = server.Read();
    Events infos = FramesOf(all, 22);
    // Registration, then the answer to the server's request: the snapshot
    // as a reply to it, on the same connection.
    EXPECT_EQ(infos[0].Int("flags") & 3, 0);
    EXPECT_EQ(infos[1].Int("conn"), 0);
    EXPECT_EQ(infos[1].Int("flags") & 3, 1);
    EXPECT_EQ(infos[1].Int("seq"), FramesOf(all, 22, "sent")[0].Int("seq"));
    EXPECT_EQ(infos[1].Get("s.ID"), infos[0].Get("s.ID"));
    EXPECT_EQ(FramesOf(all, 3).size(), 1u);
    EXPECT_EQ(infos[2].Int("conn"), 1);

    // The pump ends when the server falls silent for Pulse plus a fifth of
    // it; the next pass comes after the loop's 10 seconds.
    std::vector<LogLine> lines = ReadLog(device);
    std::vector<LogLine> connected = LinesWith(lines, "SCC: Connected to ");
    std::vector<LogLine> ended = LinesWith(lines, "PumpMessages failed, return code: 2");
    ASSERT_GE(connected.size(), 2u);
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_GE(ended[0].seconds - connected[0].seconds, 360.0);
    EXPECT_GE(connected[1].seconds - ended[0].seconds, 10.0);
}

} // namespace
