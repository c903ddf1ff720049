// The script server on the stream pair: the codes its loop answers itself,
// the handlers of 22 and 26, unserved and send-only codes, teardown.
#include "ce/testing/fresh_device.h"
#include "platform/app_key.h"
#include "platform/reg.h"
#include "platform/testing/log_capture.h"
#include "script/dm/dm_dispatch.h"
#include "script/dm/pd.h"
#include "platform/shell/res_library.h"
#include "script/dm/testing/script_host.h"
#include "script/stream/server_flag.h"

#include <gtest/gtest.h>

using ce::testing::FreshDevice;
using dm_testing::Answer;
using dm_testing::Ask;
using dm_testing::Payload;
using dm_testing::TestHost;
using platform_testing::LogCapture;

namespace {

std::string BE32(DWORD v) {
    return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

std::string DMString(const std::u16string& s) {
    std::string out = BE32(DWORD((s.size() + 1) * 2));
    for (char16_t c : s) {
        out += char(c & 0xFF);
        out += char(c >> 8);
    }
    return out + std::string(2, '\0');
}

MB U32s(std::initializer_list<DWORD> values) {
    MB mb;
    for (DWORD v : values)
        mb.PushInt(v);
    return mb;
}

// Makes the device one of type 111, whose resets the server refuses.
void MakeType111() {
    ce::ProfileSet("Device", "OemInfo", "Juniper Systems");
    ce::ProfileSet("Device", "PlatformType", "Allegro CX");
    CReg key;
    ASSERT_EQ(key.Open(u"Platform", KEY_ALL_ACCESS), ERROR_SUCCESS);
    key.SetStringValue(u"Name", u"NEC MobilePro 900");
}

class ScriptServer : public ::testing::Test {
  protected:
    FreshDevice device_{"100"};
};

TEST_F(ScriptServer, AnswersNoOperationSupportQueryAndInfo) {
    ce::ProfileSet("Device", "HalDeviceId", "00112233445566778899aabbccddeeff");
    TestHost host(&dm_testing::RunEntryPoints());
    CPCLocalSession* s = host.Session();

    Answer noop = Ask(s, 3);
    EXPECT_EQ(noop.result, 0);
    EXPECT_EQ(noop.status, 0u);
    EXPECT_EQ(noop.payload, "");

    // A plain device supports resets: 1 for every code asked about.
    for (DWORD code : {23u, 24u, 25u}) {
        Answer a = Ask(s, 7, U32s({code, 0, 0}));
        EXPECT_EQ(a.status, 1u) << code;
        EXPECT_EQ(a.payload, "");
    }

    // The script server's record lives as long as the process: a served
    // command clears the status that an earlier session left.
    Ask(s, 128, Payload({0, 0, 0, 2, 0, 0}));
    struct Case {
        int selector;
        std::string payload;
    } cases[] = {
        {0, BE32(0)},
        {1, BE32(0x0A0A) + BE32(12246)},
        {2, DMString(g_szWindowsFolder)},
        {3, DMString(u"\\Windows\\Startup\\Linkstarter.exe")},
        {4, DMString(u"") + DMString(u"")},
        {9, ""},
    };
    for (const Case& c : cases) {
        Answer a = Ask(s, 22, Payload({BYTE(c.selector)}));
        EXPECT_EQ(a.result, 0);
        EXPECT_EQ(a.status, 0u) << "no status field";
        EXPECT_EQ(a.payload, c.payload) << c.selector;
    }

    Answer uuid = Ask(s, 26);
    EXPECT_EQ(uuid.payload, BE32(16) + std::string("\x00\x11\x22\x33\x44\x55\x66\x77\x88\x99"
                                                   "\xaa\xbb\xcc\xdd\xee\xff",
                                                   16));
}

TEST_F(ScriptServer, DeviceWithoutUuidAnswersZero) {
    TestHost host(&dm_testing::RunEntryPoints());
    EXPECT_EQ(Ask(host.Session(), 26).payload, BE32(0));
}

TEST_F(ScriptServer, InfoSelectorZeroReportsThePreviousStatus) {
    TestHost host(&dm_testing::RunEntryPoints());
    // A served code whose operation the device lacks fails with 50, which
    // the next DM 22 selector 0 reports.
    DMHandler saved = SetDMHandler(183, nullptr);
    Answer missing = Ask(host.Session(), 183, MB());
    SetDMHandler(183, saved);
    EXPECT_EQ(missing.status, 50u);
    EXPECT_EQ(Ask(host.Session(), 22, Payload({0})).payload, BE32(50));
    // DM 26 runs with the handler conventions: its status 0 is then reported.
    Ask(host.Session(), 26);
    EXPECT_EQ(Ask(host.Session(), 22, Payload({0})).payload, BE32(0));
}

TEST_F(ScriptServer, UnservedAndSendOnlyCodesNeverTakeAnotherRequestsReply) {
    TestHost host(&dm_testing::RunEntryPoints());
    CPCLocalSession* s = host.Session();
    // Send-only codes, 62, 77, and codes outside the set are consumed
    // without a reply; each DM 3 gets its own.
    for (int code : {40, 41, 42, 43, 44, 45, 47, 130, 62, 77, 200, 1, 8}) {
        MB body = U32s({1, 2, 4, 9});
        ASSERT_EQ(s->SendCommand(code, body.Data(), body.Length()), 0);
        Answer a = Ask(s, 3);
        EXPECT_EQ(a.result, 0) << code;
        EXPECT_EQ(a.status, 0u) << code;
    }
    // 25, 141 and 180 are answered as not supported, as 143 is.
    for (int code : {25, 141, 180, 143}) {
        Answer a = Ask(s, code, U32s({5}));
        EXPECT_EQ(a.status, 50u) << code;
        EXPECT_EQ(a.payload, "") << code;
    }
    EXPECT_EQ(Ask(s, 3).status, 0u);
    EXPECT_EQ(CMMStream::Buffered(0), 0) << "no reply left over";
}

TEST_F(ScriptServer, TypeWithoutResetSupportAnswersZeroAndIgnoresResets) {
    MakeType111();
    TestHost host(&dm_testing::RunEntryPoints());
    CPCLocalSession* s = host.Session();
    EXPECT_EQ(Ask(s, 7, U32s({23, 0, 0})).status, 0u);
    EXPECT_EQ(Ask(s, 7, U32s({24, 0, 0})).status, 0u);
    EXPECT_EQ(Ask(s, 7, U32s({25, 0, 0})).status, 1u);
    ASSERT_EQ(s->SendCommand(23, nullptr, 0), 0);
    ASSERT_EQ(s->SendCommand(24, nullptr, 0), 0);
    EXPECT_EQ(Ask(s, 3).result, 0) << "served after the ignored resets";
}

TEST_F(ScriptServer, TeardownEndsTheLoopThroughCodeZero) {
    LogCapture log;
    ASSERT_TRUE(RegWriteAppString(u"Log", u"1"));
    {
        TestHost host(&dm_testing::RunEntryPoints());
        EXPECT_EQ(g_bScriptServerRunning.load(), 1);
        EXPECT_EQ(Ask(host.Session(), 3).result, 0);
    }
    g_bLogDebug = FALSE;
    EXPECT_EQ(g_bScriptServerRunning.load(), 0);
    EXPECT_EQ(CMMStream::InstanceCount(), 0);
    std::vector<std::string> expected = {
        "EVENT: PkCmd::Script server started",
        "EVENT: Entry point for remote control (Flags = 0x02000000, Access mask = ffffffff, "
        "User = )",
        "DEBUG: Protocol command = 3, payload size = 0",
        "DEBUG: Protocol command = 0, payload size = 0",
        "EVENT: PI:Exit",
        "EVENT: PkCmd::Server thread exit 1",
    };
    std::vector<std::string> seen;
    for (const std::string& l : log.Lines())
        if (l.find("PkCmd") != std::string::npos || l.find("PI:") != std::string::npos ||
            l.find("Protocol command") != std::string::npos ||
            l.find("Entry point") != std::string::npos)
            seen.push_back(l);
    EXPECT_EQ(seen, expected) << platform_testing::AllLogged();
}

TEST_F(ScriptServer, HostsOneAfterAnotherAndNoSecondServerWhileOneLives) {
    LogCapture log;
    for (int round = 0; round < 2; round++) {
        TestHost host(&dm_testing::RunEntryPoints());
        EXPECT_EQ(Ask(host.Session(), 3).result, 0) << round;
    }
    EXPECT_EQ(log.Count("PkCmd::Script server started"), 2);
    log.Clear();
    {
        TestHost first(&dm_testing::RunEntryPoints());
        TestHost second(&dm_testing::RunEntryPoints());
        EXPECT_EQ(Ask(second.Session(), 3).result, 0);
    }
    EXPECT_EQ(log.Count("PkCmd::Script server started"), 1);
}

TEST_F(ScriptServer, NoEntryPointFailsRequestsAtOnce) {
    EntryPointTable empty;
    TestHost host(&empty);
    EXPECT_EQ(Ask(host.Session(), 3).result, 1);
}

// A handler the test puts in: answers with the request's payload.
BOOL EchoHandler(CCommMsgBase& request) {
    PDRecord* r = g_PD.ThreadGetData();
    return r && PP::SendReply(r->session, request, 0) == 0;
}

TEST_F(ScriptServer, LargePayloadsCrossThePair) {
    DMHandler old = SetDMHandler(183, EchoHandler);
    {
        TestHost host(&dm_testing::RunEntryPoints());
        MB big;
        std::string bytes(1 << 20, 'x');
        for (size_t i = 0; i < bytes.size(); i++)
            bytes[i] = char(i * 7);
        big.Append(bytes.data(), int(bytes.size()));
        Answer a = Ask(host.Session(), 183, big);
        EXPECT_EQ(a.result, 0);
        EXPECT_TRUE(a.payload == bytes);
    }
    SetDMHandler(183, old);
}

} // namespace
