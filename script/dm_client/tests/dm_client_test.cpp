// The client stubs against a stand-in server on the stream pair that records
// each request and answers with the status the case asks for.
#include "ce/testing/fresh_device.h"
#include "script/dm_client/dm_client.h"
#include "script/dm_client/dm_payload.h"
#include "script/stream/server_flag.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

using ce::testing::FreshDevice;

namespace {

struct Request {
    int code = -1;
    std::string payload;
};

// Serves until code 0: records each request, answers with status (flags
// 0x18) and the reply payload, or not at all for code 130.
class RecordingServer {
  public:
    RecordingServer() : server_(1), client_(0) {
        g_bScriptServerRunning = 1;
        session_ = std::make_unique<CPCLocalSession>(&client_);
        pc_.m_nCompressLevel = 0;
        pc_.m_pTransport = &server_;
        thread_ = std::thread([this] { Serve(); });
    }
    ~RecordingServer() {
        session_->SendCommand(0, nullptr, 0);
        thread_.join();
        g_bScriptServerRunning = 0;
    }
    CPCLocalSession* Session() { return session_.get(); }

    DWORD status = 0;
    std::string reply;
    std::vector<Request> requests;

  private:
    void Serve() {
        for (;;) {
            PCCommand m;
            if (pc_.WaitMessage(m) != 0 || m.m_nCommand == 0) return;
            requests.push_back(
                {int(m.m_nCommand), std::string(reinterpret_cast<const char*>(m.m_body.Data()),
                                                size_t(m.m_body.Length()))});
            if (m.m_nCommand == 130) continue;
            m.m_body.Empty();
            m.m_body.Append(reply.data(), int(reply.size()));
            m.m_dwFlags = 0x18;
            m.m_dwFieldA = status;
            pc_.SendMessage(m);
        }
    }
    CMMStream server_, client_;
    PC pc_;
    std::unique_ptr<CPCLocalSession> session_;
    std::thread thread_;
};

std::string S(const std::u16string& text) {
    MB mb;
    PushDMString(mb, text);
    return std::string(reinterpret_cast<const char*>(mb.Data()), size_t(mb.Length()));
}

std::u16string Chars(size_t n) {
    return std::u16string(n, u'a');
}

TEST(DMClientStubs, PathRulesAndStatusMapping) {
    FreshDevice device;
    std::u16string path259 = u"1:\\" + Chars(258); // 259 after the prefix goes
    std::u16string path260 = u"1:\\" + Chars(259);
    struct Case {
        const char* what;
        std::function<HRESULT(CPCLocalSession*)> call;
        DWORD status;
        HRESULT expected;
        int code;            // -1: nothing sent
        std::string payload; // of the request
    } cases[] = {
        {"no prefix sends nothing", [](auto* s) { return DMClient::DeleteFile(s, u"\\a.txt"); }, 0,
         0, -1, ""},
        {"0: is no device path", [](auto* s) { return DMClient::DeleteFile(s, u"0:\\a.txt"); }, 0,
         0, -1, ""},
        {"prefix removed", [](auto* s) { return DMClient::DeleteFile(s, u"1:\\a.txt"); }, 0, 0, 95,
         S(u"\\a.txt")},
        {"259 characters fit",
         [&](auto* s) { return DMClient::CreateDirectory(s, path259.c_str()); }, 0, 0, 98,
         S(path259.substr(2))},
        {"260 characters do not",
         [&](auto* s) { return DMClient::RemoveDirectory(s, path260.c_str()); }, 0, E_INVALIDARG,
         -1, ""},
        {"status 1 to 0xFFFF as a Win32 error",
         [](auto* s) { return DMClient::DeleteTree(s, u"2:\\d"); }, 183, HRESULT(0x800700B7), 107,
         S(u"\\d")},
        {"0xFFFF", [](auto* s) { return DMClient::DeleteTree(s, u"2:\\d"); }, 0xFFFF,
         HRESULT(0x8007FFFF), 107, S(u"\\d")},
        {"a negative HRESULT stays", [](auto* s) { return DMClient::DeleteTree(s, u"2:\\d"); },
         0x80004005, E_FAIL, 107, S(u"\\d")},
        {"0x10000 stays", [](auto* s) { return DMClient::DeleteTree(s, u"2:\\d"); }, 0x10000,
         HRESULT(0x10000), 107, S(u"\\d")},
        {"rename strips both; 0: stripped too",
         [](auto* s) { return DMClient::Rename(s, u"1:\\a", u"0:\\b"); }, 0, 0, 100,
         S(u"\\a") + S(u"\\b")},
        {"rename of a plain path", [](auto* s) { return DMClient::Rename(s, u"\\a", u"1:\\b"); }, 0,
         0, -1, ""},
        {"rename too long", [&](auto* s) { return DMClient::Rename(s, u"1:\\a", path260.c_str()); },
         0, E_INVALIDARG, -1, ""},
        {"copy", [](auto* s) { return DMClient::CopyFiles(s, u"1:\\a\\*.*", u"\\b", TRUE); }, 0, 0,
         96, S(u"\\a\\*.*") + S(u"\\b") + "\x01"},
        {"move too long",
         [&](auto* s) { return DMClient::MoveFiles(s, path260.c_str(), u"1:\\b", FALSE); }, 0,
         E_INVALIDARG, -1, ""},
        {"process needs a device path",
         [](auto* s) {
             return DMClient::CreateProcess(s, u"\\x.exe", u"", TRUE, nullptr, nullptr);
         },
         0, E_NOTIMPL, -1, ""},
        {"ini without the file flag sends an empty name",
         [](auto* s) { return DMClient::WriteIniString(s, u"1:\\a.ini", u"S", u"K", u"V", FALSE); },
         0, 0, 110, S(u"") + S(u"S") + S(u"K") + S(u"V")},
        {"reg import needs a device path",
         [](auto* s) { return DMClient::RegImport(s, u"\\x.reg"); }, 0, E_FAIL, -1, ""},
        {"reg export",
         [](auto* s) { return DMClient::RegExport(s, u"HKLM\\k", u"3:\\x.reg", 1, 0); }, 0, 0, 84,
         S(u"HKLM\\k") + S(u"\\x.reg") + std::string("\x01\x00", 2) + S(u"")},
        {"180 answered as not supported",
         [](auto* s) { return DMClient::Command180(s, u"1:\\a", u"1:\\b", 0, TRUE); }, 50,
         HRESULT(0x80070032), 180, S(u"\\a") + S(u"\\b") + std::string("\0\0\0\x03", 4)},
        {"wipe", [](auto* s) { return DMClient::Wipe(s, 5); }, 50, HRESULT(0x80070032), 141,
         std::string("\0\0\0\x05", 4)},
        {"dir exists strips a prefix",
         [](auto* s) { return DMClient::DirExists(s, u"1:\\Windows"); }, 3, HRESULT(0x80070003), 91,
         S(u"\\Windows")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingServer server;
        server.status = c.status;
        EXPECT_EQ(c.call(server.Session()), c.expected);
        if (c.code < 0) {
            EXPECT_TRUE(server.requests.empty());
        } else {
            ASSERT_EQ(server.requests.size(), 1u);
            EXPECT_EQ(server.requests[0].code, c.code);
            EXPECT_EQ(server.requests[0].payload, c.payload);
        }
    }
}

TEST(DMClientStubs, FailedTransactionIsEFail) {
    FreshDevice device;
    CMMStream client(0);
    g_bScriptServerRunning = 1;
    CPCLocalSession session(&client);
    g_bScriptServerRunning = 0;
    session.Disconnect();
    EXPECT_EQ(DMClient::DeleteFile(&session, u"1:\\a"), E_FAIL);
    EXPECT_EQ(DMClient::DeleteFile(nullptr, u"1:\\a"), E_FAIL);
    EXPECT_EQ(DMClient::MapStatus(2, 0), E_FAIL);
}

TEST(DMClientStubs, ListingsAddTheWildcardAndNameTheirRecords) {
    FreshDevice device;
    RecordingServer server;
    BYTE rec[kDMFindRecordSize];
    DMFindRecord r;
    r.attributes = 0x20;
    r.name = u"x.txt";
    EncodeFindRecord(r, rec);
    server.reply.assign(reinterpret_cast<char*>(rec), kDMFindRecordSize);
    MB out;
    int n = -1;
    EXPECT_EQ(DMClient::ListDir(server.Session(), u"1:\\Windows\\", out, &n, FALSE, FALSE), 0);
    EXPECT_EQ(n, 1);
    EXPECT_EQ(DMClient::ListDir(server.Session(), u"1:\\Windows\\", out, &n, TRUE, TRUE), 0);
    ASSERT_EQ(server.requests.size(), 2u);
    EXPECT_EQ(server.requests[0].payload, S(u"\\Windows\\*.*") + std::string(1, '\0'));
    EXPECT_EQ(server.requests[1].payload, S(u"\\Windows\\") + "\x01");
    EXPECT_EQ(DMClient::ListDir(server.Session(), u"\\Windows", out, &n, FALSE, FALSE), 0);
    EXPECT_EQ(n, 0) << "no device path: nothing listed, nothing sent";
    EXPECT_EQ(server.requests.size(), 2u);

    MB all;
    int count = 0;
    EXPECT_EQ(DMClient::ListDirRecursive(server.Session(), u"1:\\Windows", u"\\*.txt\\", all,
                                         &count, FALSE),
              0);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(server.requests.back().payload, S(u"\\Windows\\*.txt") + std::string(1, '\0'));
    EXPECT_EQ(FindRecordName(all.Data()), u"1:\\Windows\\x.txt");
}

TEST(DMClientStubs, ProcessStartThenPoll) {
    FreshDevice device;
    RecordingServer server;
    server.reply = std::string("\0\0\0\x2A", 4);
    DWORD pid = 0, code = 0;
    EXPECT_EQ(DMClient::CreateProcess(server.Session(), u"1:\\x.exe", u"-a", TRUE, &pid, &code), 0);
    EXPECT_EQ(pid, 42u);
    server.reply = std::string("\0\0\0\0\x07", 5); // not active, exit code 7
    EXPECT_EQ(DMClient::CreateProcess(server.Session(), u"1:\\x.exe", u"-a", TRUE, &pid, &code), 0);
    EXPECT_EQ(pid, 0u);
    EXPECT_EQ(code, 7u);
    ASSERT_EQ(server.requests.size(), 2u);
    EXPECT_EQ(server.requests[0].code, 72);
    EXPECT_EQ(server.requests[1].code, 73);
    EXPECT_EQ(server.requests[1].payload, std::string("\0\0\0\x2A", 4));
    EXPECT_TRUE(DMClient::ShowText(server.Session(), u"hi", TRUE));
    EXPECT_EQ(DMClient::ProcessStatus(server.Session(), &pid, &code), 0) << "id 0: nothing asked";
}

} // namespace
