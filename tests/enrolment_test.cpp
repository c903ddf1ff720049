// The whole enrolment of the real program against the test server's
// enrolment scenario: registration, configuration, certificates, the switch
// to TLS, a download resumed after a dropped connection, both packages
// installed through their scripts and reported, and the end once the full
// agent is there. Once with the server named by the bootstrap file, once
// found by discovery inside a network namespace of the test's own.
#include "tests/agent_key.h"
#include "tests/bootstrap_device.h"
#include "tests/enrolment_server.h"
#include "tests/log_lines.h"
#include "tests/program_runner.h"

#include "ce/ce.h"
#include "ce/testing/fresh_device.h"
#include "ce/testing/temp_folder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

using ce::testing::FreshDevice;
using dsserver_test::Event;
using dsserver_test::Events;
using dsserver_test::FramesOf;
using namespace e2e;

namespace {

namespace fs = std::filesystem;

constexpr char kInNamespace[] = "TAGSTAGE_IN_NETNS";
constexpr char kAgentCertificate[] = "Remote Tidewarden Agent";
constexpr int kBlock = 8192;

// A text file of the device as UTF-8, whether it was written in UTF-16 or not.
std::string DeviceText(const fs::path& file) {
    std::string bytes = ReadHostFile(file);
    if (bytes.size() < 2 || bytes[0] != '\xFF' || bytes[1] != '\xFE') return bytes;
    std::u16string wide;
    for (size_t i = 2; i + 1 < bytes.size(); i += 2)
        wide +=
            char16_t(unsigned(std::uint8_t(bytes[i])) | unsigned(std::uint8_t(bytes[i + 1])) << 8);
    return ce::Utf16ToUtf8(wide);
}

Events OfConnection(const Events& all, int conn) {
    Events out;
    for (const Event& e : all)
        if (e.Int("conn") == conn) out.push_back(e);
    return out;
}

// Index of the first event of this kind (and frame type), or -1.
long IndexOf(const Events& events, const char* ev, int type = -1) {
    for (size_t i = 0; i < events.size(); ++i)
        if (events[i].Get("ev") == ev && (type < 0 || events[i].Int("type") == type))
            return long(i);
    return -1;
}

// A device prepared with cedev, with the bootstrap file's [Connection] lines.
void PrepareDevice(const FreshDevice& device, const std::string& connection, bool broadcast) {
    ASSERT_EQ(Cedev("init '" + device.Root().string() + "'"), 0);
    PlaceBootstrapFile("[Connection]\r\n" + connection +
                       "[Comm]\r\nBroadcast=" + (broadcast ? "1" : "0") +
                       "\r\n[Device]\r\nDeviceClass=Demo\r\n[Info]\r\nSiteName=Demo site\r\n"
                       "Method=87\r\n");
    EnableDebugLog();
}

// Runs the program to its end and checks the whole enrolment.
void EnrolAndCheck(const FreshDevice& device, const EnrolmentServer& server) {
    {
        Program run({});
        ASSERT_TRUE(run.Started());
        EXPECT_EQ(run.Wait(std::chrono::seconds(240)), 0) << server.Errors();
    }
    Events all = server.Read();
    EXPECT_TRUE(FramesOf(all, -1, "bad-frame").empty());
    EXPECT_TRUE(FramesOf(all, -1, "script-failed").empty());
    EXPECT_TRUE(FramesOf(all, -1, "tls-error").empty());

    // Connection 1: registration, configuration and the root in clear, the
    // switch to TLS, the agent's certificate over it.
    Events first = OfConnection(all, 0);
    Events infos = FramesOf(first, 22);
    ASSERT_EQ(infos.size(), 2u) << server.Errors();
    EXPECT_FALSE(infos[0].Get("s.ID").empty());
    // The configuration's device name is the one the next registration carries.
    EXPECT_EQ(infos[1].Get("s.Name"), "Demo Scanner");
    Events receipts = FramesOf(first, 1);
    ASSERT_EQ(receipts.size(), 2u);
    for (const Event& r : receipts) {
        EXPECT_EQ(r.Int("f.answered"), 23);
        EXPECT_EQ(r.Int("error"), 0);
    }
    Events certificates = FramesOf(first, 33);
    ASSERT_EQ(certificates.size(), 2u);
    for (const Event& c : certificates) {
        EXPECT_EQ(c.Int("error"), 0);
        EXPECT_EQ(c.Int("flags") & 3, 1);
    }
    long tls = IndexOf(first, "starttls");
    ASSERT_GE(tls, 0);
    EXPECT_EQ(first[size_t(tls)].Get("peer"), "");
    EXPECT_EQ(first[size_t(IndexOf(first, "accept"))].Get("tls"), "false");
    // The second registration and the agent's certificate travel in TLS.
    for (size_t i = size_t(tls) + 1; i < first.size(); ++i)
        if (first[i].Get("ev") == "frame" && first[i].Int("type") == 22) tls = -1;
    EXPECT_EQ(tls, -1) << "no registration after the switch";

    // Connection 2: in TLS from the start, the agent's certificate offered;
    // the download dropped after three blocks.
    Events second = OfConnection(all, 1);
    ASSERT_GE(IndexOf(second, "starttls"), 0) << server.Errors();
    EXPECT_EQ(second[size_t(IndexOf(second, "starttls"))].Get("peer"), kAgentCertificate);
    Events answers = FramesOf(second, 30);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].Int("f.flags") & 0x6000, 0x2000);
    EXPECT_EQ(FramesOf(second, 25).size(), 3u);

    // Connection 3: the download resumed at the partial size, the package
    // list, both packages, a report of status 0 for each, acknowledged.
    Events third = OfConnection(all, 2);
    ASSERT_GE(IndexOf(third, "starttls"), 0) << server.Errors();
    EXPECT_EQ(third[size_t(IndexOf(third, "starttls"))].Get("peer"), kAgentCertificate);
    answers = FramesOf(third, 30);
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_EQ(answers[0].Int("f.flags") & 0x6000, 0x4000);
    EXPECT_EQ(answers[0].Int("f.size"), 3 * kBlock);
    EXPECT_EQ(FramesOf(third, 25).front().Int("f.block"), 3);
    std::string reports;
    for (const Event& r : FramesOf(third, 26))
        reports += r.Get("lines") + "\n";
    for (const char* package : {"FWBase", "FWAgent"}) {
        size_t at = reports.find(std::string("Pck=") + package);
        ASSERT_NE(at, std::string::npos) << package << ": " << reports;
        size_t line = reports.rfind('"', at);
        EXPECT_NE(reports.substr(line, at - line).find("Status=0"), std::string::npos) << reports;
    }
    EXPECT_FALSE(FramesOf(third, 21, "sent").empty());

    // The device: the downloaded file, the agent's files and key, both
    // packages in the installed list, the package files cleaned up.
    EXPECT_EQ(ReadHostFile(device.Fs() / "IPSM" / "Demo" / "handbook.txt"),
              ReadHostFile(server.Work() / "handbook.txt"));
    EXPECT_NE(
        ReadHostFile(device.Fs() / "Windows" / "Startup" / "Linkstarter.exe").find("Linkstarter"),
        std::string::npos);
    EXPECT_TRUE(fs::exists(device.Fs() / "Program Files" / "Fleetwarden" / "base.ini"));
    EXPECT_EQ(fs::file_size(device.Fs() / "Program Files" / "Fleetwarden" / "agent.bin"),
              64u * 1024);
    EXPECT_EQ(AgentKeyValue(u"Version"), "2.5");
    std::string zda = DeviceText(device.Fs() / "IPSM" / "zda.ini");
    size_t list = zda.find("[ExecList]");
    ASSERT_NE(list, std::string::npos) << zda;
    std::string execList = zda.substr(list, zda.find("\n[", list + 1) - list);
    EXPECT_NE(execList.find("FWBase"), std::string::npos) << execList;
    EXPECT_NE(execList.find("FWAgent"), std::string::npos) << execList;
    for (const char* package : {"FWBase", "FWAgent"})
        EXPECT_TRUE(fs::exists(device.Fs() / "ZdaInfo" / package / "info.ini")) << package;
    for (const char* done : {"FWBase_version_1.0.pcg", "FWAgent_version_2.5.pcg", "master.ini"})
        EXPECT_FALSE(fs::exists(device.Fs() / "temp" / done)) << done;
    std::vector<LogLine> lines = ReadLog(device);
    EXPECT_EQ(LinesWith(lines, "PREINSTALL_SCRIPT started").size(), 2u);
    EXPECT_EQ(LinesWith(lines, "MAIN_SCRIPT started").size(), 2u);
    EXPECT_EQ(LinesWith(lines, "Agent was installed, starting to quit...").size(), 1u);

    // A second start ends at once.
    EXPECT_EQ(ce::JournalRead().find("Agent was already installed."), std::string::npos);
    Program again({});
    EXPECT_EQ(again.Wait(), 1);
    EXPECT_NE(ce::JournalRead().find("Agent was already installed."), std::string::npos);
}

TEST(EnrolmentTest, AFreshDeviceEnrolsAndEndsWithTheFullAgentInstalled) {
    FreshDevice device("100");
    EnrolmentServer server(device.Root() / "ds");
    ASSERT_TRUE(server.Started()) << server.Errors();
    PrepareDevice(device, "DeploySvr1=" + server.Address() + "\r\n", false);
    EnrolAndCheck(device, server);
}

TEST(EnrolmentTest, RunsInANetworkNamespaceOfItsOwn) {
    if (std::getenv(kInNamespace)) GTEST_SKIP() << "the namespace's own run";
    char self[4096] = {};
    ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    std::filesystem::path folder = ce::testing::MakeTempFolder("enrolment-netns-");
    ASSERT_FALSE(folder.empty());
    std::string out = (folder / "run.txt").string();
    std::string command = std::string(TAGSTAGE_TEST_SOURCE_DIR) + "/tests/netns.sh env " +
                          kInNamespace + "=1 '" + self +
                          "' --gtest_filter='EnrolmentInNamespace*' > '" + out + "' 2>&1";
    int status = std::system(command.c_str());
    std::string text = ReadHostFile(out);
    EXPECT_EQ(status, 0) << text;
    EXPECT_EQ(text.find("[  SKIPPED ]"), std::string::npos) << text;
    EXPECT_NE(text.find("[  PASSED  ]"), std::string::npos) << text;
    std::filesystem::remove_all(folder);
}

TEST(EnrolmentInNamespace, WithNoServerConfiguredDiscoveryFindsTheServerFirst) {
    if (!std::getenv(kInNamespace)) GTEST_SKIP() << "runs inside tests/netns.sh";
    FreshDevice device("100");
    EnrolmentServer server(device.Root() / "ds", {"--udp-answer", "site=Demo site"});
    ASSERT_TRUE(server.Started()) << server.Errors();
    PrepareDevice(device, "", true);
    ce::ProfileSet("Network", "BroadcastAddress", "127.255.255.255");
    EnrolAndCheck(device, server);
    Events requests = FramesOf(server.Read(), -1, "udp-request");
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0].Get("site"), "Demo site");
    EXPECT_TRUE(
        LogFileHas(device, "ERROR", "SCC: UDP response from ds " + server.Address().substr(10)));
}

} // namespace
