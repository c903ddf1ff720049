// Remote-control sessions against the peer of tools/rcpeer over loopback:
// the handshake over plain TCP and TLS, refused initialisations, the
// protocol check, the access mask granted by the device and narrowed by the
// peer, the debug-log switch, the notifier and the reset after DM 24.
#include "ce/testing/child_process.h"
#include "ce/testing/fresh_device.h"
#include "ce/testing/test_pki.h"
#include "platform/app_key.h"
#include "platform/device/device_type.h"
#include "platform/testing/device_log.h"
#include "platform/testing/log_capture.h"
#include "script/dm/rc_notifier.h"
#include "script/dm/testing/rc_peer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

using dm_testing::Field;
using dm_testing::RCOptions;
using dm_testing::RunRemote;
using platform_testing::Logged;

class RemoteSession : public ::testing::Test {
  protected:
    void SetUp() override {
        platform_testing::log_capture::Clear();
        ce::ProfileSet("Device", "ProcessorType", "2577");
        ce::ProfileSet("Device", "ProcessorName", "ARM920T");
        ce::ProfileSet("Device", "PlatformType", "PocketPC");
        ce::ProfileSet("Device", "Manufacturer", "Quillfern");
        ce::ProfileSet("Device", "OEMInfo", "QF Rugged 7");
        ce::ProfileSet("Device", "OSMajor", "5");
        ce::ProfileSet("Device", "OSMinor", "1");
        ce::ProfileSet("Device", "OSBuild", "1700");
    }
    // Every right, from the application key's setting.
    void GrantAll() { ASSERT_TRUE(RegWriteAppString(kRCAccessValue, u"4294967295")); }

    ce::testing::FreshDevice device_;
};

constexpr const char* kInit =
    R"({"op": "init", "key": 90, "speed": 1, "params": "User=alice;ACM=4294967295"})";

TEST_F(RemoteSession, HandshakeOverPlainTcpAndTls) {
    ce::testing::TestPki pki;
    std::filesystem::copy_file(pki.Path("root.der"), device_.Fs() / "rootca.der");
    ASSERT_TRUE(RegWriteAppString(u"RootCA", u"\\rootca.der"));
    GrantAll();
    for (bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "TLS" : "TCP");
        ASSERT_TRUE(RegWriteAppString(u"TLS", tls ? u"1" : u"0"));
        RCOptions options;
        if (tls) {
            options.cert = pki.Path("server.pem").string();
            options.key = pki.Path("server.key").string();
        }
        // The version query comes between an initialisation answered with 4
        // and the protocol check that makes the session ready.
        auto run = RunRemote(R"([{"op": "init", "key": 90, "session": 64,
                                  "params": "User=alice;ACM=4294967295"},
                                 {"op": "version"}, {"op": "check"}, {"op": "dm", "code": 3}])",
                             options);
        ASSERT_TRUE(run.connected);
        EXPECT_EQ(run.entry, 0);
        ASSERT_EQ(run.lines.size(), 4u) << testing::PrintToString(run.lines);
        const std::string& init = run.lines[0];
        EXPECT_EQ(Field(init, "status"), "4");
        EXPECT_EQ(Field(init, "header"), "\"0008\"");
        EXPECT_EQ(Field(init, "major"), "10");
        EXPECT_EQ(Field(init, "minor"), "10");
        EXPECT_EQ(Field(init, "ff"), "255");
        EXPECT_EQ(Field(init, "text"), "\";User=\\\"alice\\\";\"");
        // The reply itself is plain; the fresh key scrambles what follows.
        EXPECT_EQ(std::stoi(Field(init, "flags")) & 0x02, 0) << init;
        // The fresh key is a random byte: one session in 256 gets 0, which
        // leaves what follows plain.
        const bool scrambled = Field(init, "fresh_key") != "0";
        const std::string& version = run.lines[1];
        EXPECT_EQ((std::stoi(Field(version, "flags")) & 0x02) != 0, scrambled) << version;
        EXPECT_EQ(Field(version, "major"), "10");
        EXPECT_EQ(Field(version, "minor"), "10");
        EXPECT_EQ(Field(version, "processor_type"), "2577");
        EXPECT_EQ(Field(version, "processor"), "\"ARM920T\"");
        EXPECT_EQ(Field(version, "platform"), "\"PocketPC\"");
        EXPECT_EQ(Field(version, "os_major"), "5");
        EXPECT_EQ(Field(version, "os_minor"), "1");
        EXPECT_EQ(Field(version, "size"), "2108");
        EXPECT_EQ(Field(version, "all"), "4294967295");
        EXPECT_EQ(Field(version, "build"), "1700");
        EXPECT_EQ(Field(version, "manufacturer"), "\"Quillfern\"");
        EXPECT_EQ(Field(version, "oem"), "\"QF Rugged 7\"");
        EXPECT_EQ(Field(run.lines[2], "held"), "true") << run.lines[2];
        // The device read the request scrambled with the peer's key.
        EXPECT_EQ(Field(run.lines[3], "status"), "0") << run.lines[3];
        EXPECT_EQ((std::stoi(Field(run.lines[3], "flags")) & 0x02) != 0, scrambled) << run.lines[3];
        EXPECT_TRUE(Logged("EVENT: Entry point for remote control (Flags = 0x00000000, Access "
                           "mask = ffffffff, User = alice)"));
        EXPECT_TRUE(Logged("EVENT: PI:Exit"));
        EXPECT_EQ(g_szRCUser[0], 0) << "the user is forgotten at the end";
    }
}

TEST_F(RemoteSession, RefusedInitialisations) {
    struct Case {
        const char* name;
        std::string steps;
        std::vector<std::pair<std::string, std::string>> fields; // line.field = value
        int entry;
        const char* logged;
    } cases[] = {
        {"version mismatch, then a check on stage 0",
         R"([{"op": "init", "minor": 9, "params": "User=bob"}, {"op": "check"}])",
         {{"0.status", "3"}, {"0.text", "\"\""}, {"1.closed", "true"}},
         -1,
         "ERROR: ProtoCheck: Invalid stage 0"},
        {"short record with a user set",
         R"([{"op": "init", "minor": 9, "params": "User=bob"}, {"op": "init", "raw": "0000"}])",
         {{"1.status", "10"}, {"1.text", "\";User=\\\"bob\\\";\""}},
         -1,
         nullptr},
        {"short record without a user",
         R"([{"op": "init", "raw": "00000000000000000000"}])",
         {{"0.status", "10"}, {"0.text", "\"\""}},
         -1,
         nullptr},
        {"no user echo with flag 0x100",
         R"([{"op": "init", "session": 256, "params": "User=bob"}, {"op": "dm", "code": 3}])",
         {{"0.status", "0"}, {"0.text", "\"\""}, {"1.status", "0"}},
         0,
         nullptr},
        {"flag 0x40 and the right answer",
         R"([{"op": "init", "session": 64, "key": 7}, {"op": "check"}, {"op": "dm", "code": 3}])",
         {{"0.status", "4"}, {"1.held", "true"}, {"1.echo", "17"}, {"2.status", "0"}},
         0,
         nullptr},
        {"flag 0x40 and a wrong answer",
         R"([{"op": "init", "session": 64}, {"op": "check", "answer": "wrong"}])",
         {{"0.status", "4"}, {"1.held", "false"}},
         -1,
         nullptr},
        {"flag 0x40 and a first request carrying the failure bit",
         R"([{"op": "init", "session": 64}, {"op": "check", "asked": 128}])",
         {{"0.status", "4"}, {"1.held", "false"}},
         -1,
         nullptr},
        {"flag 0x40 and a short first request",
         R"([{"op": "init", "session": 64}, {"op": "check", "first": "0102"}])",
         {{"0.status", "4"}, {"1.held", "false"}},
         -1,
         nullptr},
        {"an unknown handshake command",
         R"([{"op": "send", "command": 5}, {"op": "closed"}])",
         {{"1.closed", "true"}},
         -1,
         "ERROR: Invalid PC protocol command: 5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform_testing::log_capture::Clear();
        auto run = RunRemote(c.steps);
        ASSERT_TRUE(run.connected);
        EXPECT_EQ(run.entry, c.entry);
        for (const auto& [where, value] : c.fields) {
            size_t line = size_t(std::stoi(where.substr(0, where.find('.'))));
            ASSERT_LT(line, run.lines.size()) << where;
            EXPECT_EQ(Field(run.lines[line], where.substr(where.find('.') + 1)), value)
                << run.lines[line];
        }
        if (c.logged) {
            EXPECT_TRUE(Logged(c.logged));
        }
        EXPECT_EQ(g_szRCUser[0], 0);
    }
}

// One DM request of the table and what the peer must see.
struct Request {
    const char* what;
    int code;
    std::string body; // JSON elements
    bool reply;
    const char* status; // "" nothing expected; "-" a reply without status
};

std::string Steps(const std::vector<Request>& requests, const std::string& init) {
    std::string steps = "[" + init;
    for (const Request& r : requests) {
        steps += R"(, {"op": "dm", "code": )" + std::to_string(r.code) + R"(, "body": )" +
                 (r.body.empty() ? "[]" : r.body) + R"(, "reply": )" +
                 (r.reply ? "true" : "false") + (*r.status ? "" : R"(, "expect": false)") + "}";
        // A request left unanswered is followed by a no-operation whose reply
        // must be the next message.
        if (!*r.status) steps += R"(, {"op": "dm", "code": 3})";
    }
    return steps + "]";
}

void ExpectAnswers(const dm_testing::RCRun& run, const std::vector<Request>& requests) {
    size_t line = 1;
    for (const Request& r : requests) {
        SCOPED_TRACE(r.what);
        ASSERT_LT(line, run.lines.size());
        const std::string& got = run.lines[line++];
        if (!*r.status) {
            EXPECT_EQ(Field(got, "sent"), "true") << got;
            ASSERT_LT(line, run.lines.size());
            const std::string& probe = run.lines[line++];
            EXPECT_EQ(Field(probe, "command"), "3") << probe;
            EXPECT_EQ(Field(probe, "status"), "0") << probe;
        } else if (std::string(r.status) == "-") {
            EXPECT_EQ(Field(got, "command"), std::to_string(r.code)) << got;
            EXPECT_EQ(Field(got, "status"), "") << got;
        } else {
            EXPECT_EQ(Field(got, "command"), std::to_string(r.code)) << got;
            EXPECT_EQ(Field(got, "status"), r.status) << got;
        }
    }
}

TEST_F(RemoteSession, GrantedMaskServesEachFamilyAndDeniesTheRest) {
    std::ofstream(device_.Fs() / "a.txt") << "remote";
    std::filesystem::create_directories(device_.Fs() / "Windows");
    // Reading files and the registry, process status, messages.
    ASSERT_TRUE(RegWriteAppString(kRCAccessValue, u"1348")); // 0x544
    const std::vector<Request> requests = {
        {"files: directory test", 91, R"([["str", "\\Windows"]])", true, "0"},
        {"files: create a directory", 98, R"([["str", "\\made"]])", true, "5"},
        {"files: delete without a reply", 95, R"([["str", "\\a.txt"]])", false, ""},
        {"transfer: get", 102, R"([["str", "\\a.txt"], ["u32", 4096], ["u32", 0]])", true, "0"},
        {"transfer: put", 101, R"([["str", "\\b.txt"], ["u32", 0], ["u32", 4096], ["u32", 0]])",
         true, "5"},
        {"registry: enumerate", 80, R"([["str", "HKLM\\Software"]])", true, "0"},
        {"registry: set", 82, R"([["str", "HKLM\\Software"], ["byte", 0], ["str", "v"]])", true,
         "5"},
        {"certificates: install", 144,
         R"([["str", "\\c.cer"], ["str", "MY"], ["u32", 0], ["str", ""]])", true, "5"},
        {"certificates: delete", 148, R"([["str", "x"], ["str", "1"], ["str", "MY"], ["u32", 0]])",
         true, "5"},
        {"processes: start", 72, R"([["str", "\\x.exe"], ["str", ""], ["byte", 0]])", true, "5"},
        {"configuration: kiosk lock", 181, R"([["u32", 1]])", true, "5"},
        {"configuration: INI", 110,
         R"([["str", "\\a.ini"], ["str", "s"], ["str", "k"], ["str", "v"]])", true, "5"},
        {"messages: expand", 128, R"([["str", "plain"]])", true, "-"},
        {"messages: show text, never answered", 130, R"([["str", "hi"], ["byte", 1]])", true, ""},
        {"messages: show text without a reply", 130, R"([["str", "hi"], ["byte", 0]])", false, ""},
        {"messages: short message", 142, R"([["u32", 0], ["str", "1"], ["str", "t"]])", true, "5"},
        {"free: device information", 22, R"([["byte", 1]])", true, "-"},
        {"free: device UUID", 26, "", true, "-"},
    };
    auto run = RunRemote(Steps(requests, kInit));
    ASSERT_TRUE(run.connected);
    EXPECT_EQ(run.entry, 0);
    ExpectAnswers(run, requests);
    for (int code : {98, 95, 101, 82, 144, 148, 72, 181, 110, 142})
        EXPECT_TRUE(Logged("ERROR: Access denied for command " + std::to_string(code))) << code;
    EXPECT_TRUE(std::filesystem::exists(device_.Fs() / "a.txt")) << "the denied delete";
    EXPECT_FALSE(std::filesystem::exists(device_.Fs() / "made"));
}

TEST_F(RemoteSession, WithoutAGrantNothingNeedingARightIsServed) {
    const std::vector<Request> requests = {
        {"files", 91, R"([["str", "\\Windows"]])", true, "5"},
        {"registry", 80, R"([["str", "HKLM\\Software"]])", true, "5"},
        {"reset", 23, "", true, "5"},
        {"free", 3, "", true, "0"},
    };
    for (const char* acm : {"4294967295", "0", ""}) {
        SCOPED_TRACE(acm);
        std::string init = std::string(R"({"op": "init", "params": "ACM=)") + acm + R"("})";
        auto run = RunRemote(Steps(requests, init));
        ASSERT_TRUE(run.connected);
        EXPECT_EQ(run.entry, 0);
        ExpectAnswers(run, requests);
    }
}

TEST_F(RemoteSession, PeerMaskNarrowsTheStartRecordsGrant) {
    RCStartRecord record;
    record.grantedAccess = 0x0C00; // reading and writing files
    RCOptions options;
    options.record = &record;
    std::filesystem::create_directories(device_.Fs() / "Windows");
    const std::vector<Request> requests = {
        {"read files", 91, R"([["str", "\\Windows"]])", true, "0"},
        {"write files", 98, R"([["str", "\\made"]])", true, "5"},
        {"registry", 80, R"([["str", "HKLM\\Software"]])", true, "5"},
    };
    auto run = RunRemote(Steps(requests, R"({"op": "init", "params": "ACM=1280"})"), options);
    ASSERT_TRUE(run.connected);
    EXPECT_EQ(run.entry, 0);
    ExpectAnswers(run, requests);
    EXPECT_TRUE(Logged("EVENT: Entry point for remote control (Flags = 0x00000000, Access mask "
                       "= 00000400, User = )"));
}

TEST_F(RemoteSession, DebugLogRaisedForTheSessionOnly) {
    GrantAll();
    ASSERT_FALSE(g_bLogDebug);
    auto run = RunRemote(R"([{"op": "init", "session": 2}, {"op": "dm", "code": 3}])");
    ASSERT_TRUE(run.connected);
    EXPECT_EQ(run.entry, 0);
    EXPECT_TRUE(Logged("DEBUG: Protocol command = 3, payload size = 0"));
    EXPECT_FALSE(g_bLogDebug);
}

// A listener that records the calls and may refuse the start.
class Listener : public IRCSessionListener {
  public:
    explicit Listener(BOOL start) : start_(start) {}
    void OnInit() override { calls += "init "; }
    BOOL OnStarted(DWORD, DWORD mask, LPCWSTR) override {
        calls += "started:" + std::to_string(mask) + " ";
        return start_;
    }
    void OnClosed() override { calls += "closed "; }
    BOOL OnReset(BOOL hard) override {
        calls += hard ? "hard " : "soft ";
        return TRUE;
    }
    std::string calls;

  private:
    BOOL start_;
};

TEST_F(RemoteSession, ListenerThatRefusesEndsTheEntry) {
    Listener refusing(FALSE);
    RCStartRecord record;
    record.grantedAccess = 0x400;
    record.listener = &refusing;
    RCOptions options;
    options.record = &record;
    auto run =
        RunRemote(R"([{"op": "init", "params": "User=x;ACM=1024"}, {"op": "closed"}])", options);
    ASSERT_TRUE(run.connected);
    EXPECT_EQ(run.entry, -1);
    EXPECT_EQ(refusing.calls, "init started:1024 ");
    EXPECT_EQ(Field(run.lines.at(1), "closed"), "true");
    EXPECT_EQ(OpenEvent(EVENT_ALL_ACCESS, FALSE, u"FW.EVENT.RC"), nullptr)
        << "the event went with the entry";
    EXPECT_EQ(g_szRCUser[0], 0);
    EXPECT_FALSE(Logged("EVENT: PI:Exit"));
}

// The reader of "FW.MSGLIST" in a second process: joins the list, says
// "ready", and once told, sends every text in the ring in order.
int MsgListReaderJob() {
    CSharedMsgList list;
    if (!list.Create(u"FW.MSGLIST", u"FW.MSGLISTEVENT", 0, nullptr, 0)) return 2;
    ce::testing::TellParent("ready");
    ce::testing::HearParent();
    const SharedMsgHeader* h = list.m_pHeader;
    for (DWORD r = h->nReadIndex; r != h->nWriteIndex;) {
        r = (r + 1) % h->nSlots;
        ce::testing::TellParent(ce::Utf16ToUtf8(ce::View(h->slots[r].szText)));
    }
    ce::testing::TellParent("done");
    return 0;
}
const bool g_readerJob = ce::testing::RegisterChildJob("rc-msglist-reader", MsgListReaderJob);

TEST_F(RemoteSession, NotifierReachesLogListAndMainWindow) {
    ce::ProfileSet("Windows", "Window1", "BEXA:MAINFRAME:WINDOW|Fleet");
    GrantAll();
    ce::testing::ChildProcess reader("rc-msglist-reader");
    ASSERT_TRUE(reader.Started());
    ASSERT_EQ(reader.ReadUntil("ready"), std::vector<std::string>{});
    Listener listener(TRUE);
    RCStartRecord record;
    record.grantedAccess = 0xFFFFFFFF;
    record.listener = &listener;
    RCOptions options;
    options.record = &record;
    auto run = RunRemote(R"([{"op": "init", "params": "User=carol;ACM=4"}])", options);
    EXPECT_EQ(run.entry, 0);
    EXPECT_EQ(listener.calls, "init started:4 closed ");
    reader.WriteLine("read");
    std::vector<std::string> texts = reader.ReadUntil("done");
    const char* expected[] = {"Initializing remote control session",
                              "Remote control session started by carol",
                              "Remote control session closed"};
    ASSERT_EQ(texts.size(), 3u);
    for (size_t i = 0; i < texts.size(); i++) {
        EXPECT_NE(texts[i].find(expected[i]), std::string::npos) << texts[i];
        EXPECT_TRUE(Logged(std::string("EVENT: ") + expected[i]));
    }
    EXPECT_EQ(reader.Wait(), 0);
    EXPECT_NE(ce::JournalRead().find("PostMessage \"BEXA:MAINFRAME:WINDOW\" \"Fleet\" 1064 1 0"),
              std::string::npos)
        << ce::JournalRead();

    CRCSessionNotifier notifier(0);
    notifier.OnText(1, u"A text for the user");
    EXPECT_NE(ce::JournalRead().find(
                  "SendMessage \"BEXA:MAINFRAME:WINDOW\" \"Fleet\" 74 0 0 \"A text for the user\""),
              std::string::npos)
        << ce::JournalRead();
}

// The child's job: a session whose peer asks for DM 24 under a grant with
// the hard-reset right; the reset ends the process.
int HardResetJob() {
    Listener listener(TRUE);
    RCStartRecord record;
    record.grantedAccess = 0x2;
    record.listener = &listener;
    RCOptions options;
    options.record = &record;
    RunRemote(R"([{"op": "init", "params": "ACM=2"}, {"op": "dm", "code": 24, "reply": false},
                  {"op": "closed"}])",
              options);
    return 2;
}
const bool g_hardResetJob = ce::testing::RegisterChildJob("rc-hard-reset", HardResetJob);

TEST_F(RemoteSession, HardResetEndsTheSessionAndTheProcess) {
    ce::testing::ChildProcess child("rc-hard-reset");
    EXPECT_EQ(child.Wait(), ce::kDeviceRestartExitCode);
    EXPECT_EQ(ce::JournalRead(),
              "CleanBoot (COREDLL #615): ok\nKernelIoControl 0x0101003C: restart\n");
    std::string log = platform_testing::LogText(device_);
    size_t reset = log.find("\tEVENT: Reset device...");
    size_t call = log.find("\tEVENT: call HardResetDevice");
    ASSERT_NE(reset, std::string::npos) << log;
    EXPECT_LT(reset, call) << log;
    EXPECT_EQ(log.find("PI:Exit"), std::string::npos) << "the process went down first";
}

// The child's job: an initialisation that asks for the soft reset, granted
// the soft-reset right.
int WarmResetJob() {
    RCStartRecord record;
    record.grantedAccess = 0x1;
    RCOptions options;
    options.record = &record;
    RunRemote(R"([{"op": "init", "session": 32, "params": "ACM=1"}])", options);
    return 2;
}
const bool g_warmResetJob = ce::testing::RegisterChildJob("rc-warm-reset", WarmResetJob);

TEST_F(RemoteSession, WarmResetOfTheInitialisationWithTheRight) {
    ce::testing::ChildProcess child("rc-warm-reset");
    EXPECT_EQ(child.Wait(), ce::kDeviceRestartExitCode);
    EXPECT_EQ(ce::JournalRead(), "KernelIoControl 0x0101003C: restart\n");
    std::string log = platform_testing::LogText(device_);
    EXPECT_NE(log.find("\tERROR: InitDevice: PKK_WARM_RESET..."), std::string::npos) << log;
    EXPECT_NE(log.find("\tEVENT: call SoftResetDevice"), std::string::npos) << log;
    EXPECT_EQ(log.find("Entry point for remote control"), std::string::npos) << log;
}

TEST_F(RemoteSession, HardResetIsIgnoredOnTypeWithoutReset) {
    SetDeviceIdForTest(DeviceType::NecJupiter);
    GrantAll();
    auto run = RunRemote(R"([{"op": "init", "params": "ACM=2"},
                             {"op": "dm", "code": 24, "reply": false}, {"op": "dm", "code": 3}])");
    EXPECT_EQ(run.entry, 0);
    ASSERT_EQ(run.lines.size(), 3u);
    EXPECT_EQ(Field(run.lines[2], "status"), "0");
    EXPECT_EQ(ce::JournalRead(), "");
}

} // namespace
