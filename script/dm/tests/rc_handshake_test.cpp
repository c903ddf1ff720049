// The pieces of the remote-control handshake that need no peer: the
// parameter text, the access table and its denial, the initialisation
// record's decisions on a session without transport.
#include "ce/testing/fresh_device.h"
#include "platform/testing/log_capture.h"
#include "script/dm/pp_handshake.h"
#include "script/dm/rc_access.h"
#include "script/dm/remote_control_entry.h"
#include "script/dm_client/dm_codes.h"
#include "script/dm_client/dm_payload.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using platform_testing::Logged;

TEST(GetInitParam, TakesTheFirstNameFollowedByEquals) {
    const std::u16string longName(300, u'n');
    struct Case {
        std::u16string text, name, value;
    } cases[] = {
        {u"User=alice;ACM=5", u"User", u"alice"},
        {u"ACM=5;User=bob", u"User", u"bob"},
        {u"User=;ACM=5", u"User", u""},
        {u"User=\"a;b\";ACM=5", u"User", u"a"}, // quotes do not hide a ";"
        {u"User=\"alice\"", u"User", u"alice"}, // both quotes go
        {u"User=\"alice", u"User", u"alice"},   // an opening one alone goes too
        {u"User=alice\"", u"User", u"alice"},
        {u"User=\"", u"User", u""},
        {u"User", u"User", u""},                     // no "="
        {u"Username;User=carol", u"User", u"carol"}, // "User" inside a longer name
        {u"xUser=dave", u"User", u"dave"},           // a plain text search
        {u"user=eve", u"User", u""},                 // case counts
        {u"User=a=b", u"User", u"a=b"},
        {u"", u"User", u""},
        {u"Zoom=2;User=" + longName, u"User", longName},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetInitParam(c.text, c.name), c.value) << ce::Utf16ToUtf8(c.text);
}

TEST(DMAccessTable, FirstMatchingRowDecides) {
    struct Case {
        int code;
        DWORD bits;
    } cases[] = {
        {0, 0},
        {3, 0},
        {7, 0},
        {22, 0},
        {26, 0},
        {23, 0x1},
        {24, 0x2},
        {25, 0x1000},
        {27, 0x1000},
        {45, 0x4},
        {62, 0x8},
        {65, 0x10},
        {67, 0x20},
        {72, 0x80},
        {76, 0x80},
        {73, 0x40},
        {79, 0x40},
        {82, 0x200},
        {85, 0x200},
        {84, 0x100},
        {86, 0x100},
        {80, 0x100},
        {95, 0x800},
        {101, 0x800},
        {103, 0x800},
        {107, 0x800},
        {111, 0x800},
        {90, 0x400},
        {102, 0x400},
        {104, 0x400},
        {105, 0x400},
        {109, 0x400},
        {121, 0x2000},
        {128, 0x4},
        {130, 0x4},
        {131, 0x4000},
        {141, 0x2},
        {140, 0x1000},
        {147, 0x1000},
        {160, 0x10},
        {165, 0x4},
        {200, 0},
        // Certificate deletion, the kiosk lock, a maker's library and its
        // configuration need the certificate and configuration right.
        {148, 0x1000},
        {181, 0x1000},
        {182, 0x1000},
        {183, 0x1000},
        {180, 0},
        {184, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DMRequiredAccess(c.code), c.bits) << c.code;
}

TEST(DMAccessTable, AgreesWithTheCommandSetOutsideTheCodesThatGainedARight) {
    for (int i = 0; i < kDMCommandCount; i++) {
        const DMCommand& c = kDMCommands[i];
        if (c.code == 148 || (c.code >= 181 && c.code <= 183)) continue;
        EXPECT_EQ(DMRequiredAccess(c.code), c.access) << int(c.code);
    }
}

// A transport that keeps what the session writes.
class Recorder : public ITransportStream {
  public:
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    HRESULT Read(void*, ULONG, ULONG* count) override {
        if (count) *count = 0;
        return 0x800704CA;
    }
    HRESULT Write(const void* bytes, ULONG size, ULONG* count) override {
        written.append(static_cast<const char*>(bytes), size);
        if (count) *count = size;
        return S_OK;
    }
    HRESULT SetOption(DWORD option, DWORD value) override {
        options.push_back({option, value});
        return S_OK;
    }
    HRESULT GetOption(DWORD, DWORD*) override { return E_NOTIMPL; }
    std::string written;
    std::vector<std::pair<DWORD, DWORD>> options;
};

TEST(CheckAccess, MaskAndDenial) {
    ce::testing::FreshDevice device;
    platform_testing::log_capture::Clear();
    Recorder transport;
    PP session;
    session.m_pTransport = &transport;
    session.m_dwAccessMask = 0x400;
    struct Case {
        int code;
        bool allowed;
    } cases[] = {{90, true},  {91, true},  {92, true},  {94, true},   {102, true},  {104, true},
                 {105, true}, {109, true}, {95, false}, {101, false}, {148, false}, {3, true}};
    for (const Case& c : cases) {
        PCCommand request;
        request.m_nCommand = c.code;
        request.m_body.Append(BYTE(1));
        EXPECT_EQ(PP::CheckAccess(&session, request) != FALSE, c.allowed) << c.code;
    }
    EXPECT_TRUE(transport.written.empty()) << "no reply was wanted";
    EXPECT_TRUE(Logged("ERROR: Access denied for command 95"));

    PCCommand wanted;
    wanted.m_nCommand = 95;
    wanted.m_dwFlags = kDMFlagReplyWanted;
    wanted.m_body.Append(BYTE(1));
    EXPECT_FALSE(PP::CheckAccess(&session, wanted));
    EXPECT_EQ(wanted.m_dwFlags & 0x1C, kDMFlagReply | kDMFlagStatus);
    EXPECT_EQ(wanted.m_dwFieldA, DWORD(ERROR_ACCESS_DENIED));
    EXPECT_EQ(wanted.m_body.Length(), 0);
    EXPECT_FALSE(transport.written.empty());
}

// An initialisation request: the 16-byte record and the parameter text.
void InitRequest(PCCommand& request, DWORD conn, DWORD flags, BYTE speed, BYTE key,
                 std::u16string_view params, BYTE major = 10, BYTE minor = 10) {
    request.m_nCommand = 1;
    PushU32(request.m_body, conn);
    PushU32(request.m_body, flags);
    const BYTE rest[8] = {speed, key, 0, 0, major, minor, 0, 0};
    request.m_body.Append(rest, sizeof rest);
    PushDMString(request.m_body, params);
}

TEST(InitDevice, SettlesTheSessionFromTheRecord) {
    ce::testing::FreshDevice device;
    struct Case {
        DWORD conn, flags;
        BYTE speed;
        DWORD option;
        int level;
    } cases[] = {
        {0, 0, 1, 40, 1},
        {0x40, 0, 2, 80, 9},
        {0x840, 0x10, 3, 8589934, 0},
        {0, 0, 7, 20, 1},
    };
    for (const Case& c : cases) {
        Recorder transport;
        PP session;
        session.m_pTransport = &transport;
        session.m_dwGrantedAccess = 0x30;
        PCCommand request;
        InitRequest(request, c.conn, c.flags, c.speed, 0x5A, u"ACM=4294967295");
        InitDevice(&session, request);
        SCOPED_TRACE(int(c.speed));
        ASSERT_EQ(transport.options.size(), 1u);
        EXPECT_EQ(transport.options[0], (std::pair<DWORD, DWORD>{0, c.option}));
        EXPECT_EQ(session.m_nCompressLevel, c.level);
        EXPECT_EQ(session.m_dwConnFlags, c.conn & ~DWORD(0x800));
        EXPECT_EQ(session.m_bRecvKey, 0x5A);
        EXPECT_EQ(session.m_dwAccessMask, 0x30u) << "the grant, narrowed by nothing";
        EXPECT_EQ(session.m_dwStatus, kPPStageReady);
        EXPECT_EQ(session.m_bSendKey, request.m_body.Data()[5]);
    }
    // Without a transport the keep-alive waits for one.
    PP detached;
    PCCommand request;
    InitRequest(request, 0, 0, 2, 0, u"");
    InitDevice(&detached, request);
    EXPECT_EQ(detached.m_dwPendingKeepAlive, 40u);
}

TEST(InitDevice, PeerMaskOnlyNarrowsTheGrant) {
    ce::testing::FreshDevice device;
    struct Case {
        DWORD grant;
        std::u16string params;
        DWORD mask;
    } cases[] = {
        {0, u"ACM=4294967295", 0},
        {0xFFFFFFFF, u"", 0},
        {0xFFFFFFFF, u"ACM=0", 0},
        {0xFFFFFFFF, u"ACM=x", 0},
        {0x0C00, u"ACM=1280", 0x400},
        {0x0C00, u"ACM=3072", 0xC00},
        {0xFFFFFFFF, u"ACM=4294967295", 0xFFFFFFFF},
    };
    for (const Case& c : cases) {
        PP session;
        session.m_dwGrantedAccess = c.grant;
        PCCommand request;
        InitRequest(request, 0, 0, 1, 0, c.params);
        InitDevice(&session, request);
        EXPECT_EQ(session.m_dwAccessMask, c.mask) << ce::Utf16ToUtf8(c.params);
    }
}

TEST(InitDevice, LongUserNamesAreCut) {
    ce::testing::FreshDevice device;
    PP session;
    PCCommand request;
    InitRequest(request, 0, 0, 1, 0, u"User=" + std::u16string(400, u'u'));
    InitDevice(&session, request);
    EXPECT_EQ(std::u16string(g_szRCUser), std::u16string(249, u'u'));
    g_szRCUser[0] = 0;
}

TEST(InitDevice, WarmResetOnlyWithTheSoftResetRight) {
    ce::testing::FreshDevice device;
    platform_testing::log_capture::Clear();
    PP session;
    session.m_dwGrantedAccess = 0xFFFFFFFE;
    PCCommand request;
    InitRequest(request, 0, 0x20, 1, 0, u"ACM=4294967295");
    InitDevice(&session, request);
    EXPECT_TRUE(Logged("ERROR: InitDevice: PKK_WARM_RESET..."));
    EXPECT_FALSE(Logged("EVENT: call SoftResetDevice"));
    EXPECT_EQ(ce::JournalRead(), "");
    EXPECT_EQ(request.m_body.Data()[2], kRCInitDone);
    g_szRCUser[0] = 0;
}

} // namespace
