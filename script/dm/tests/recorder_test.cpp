// Both directions of the stream pair recorded to a file and decoded by the
// test server's own codec: flags, status fields and payloads as sent.
#include "ce/testing/fresh_device.h"
#include "comm/testing/python_peer.h"
#include "platform/reg.h"
#include "platform/shell/res_library.h"
#include "script/dm/testing/script_host.h"

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>

using ce::testing::FreshDevice;
using dm_testing::Ask;
using dm_testing::Payload;
using dm_testing::TestHost;

namespace {

std::string JsonText(LPCWSTR text) {
    std::string out;
    for (char c : ce::Utf16ToUtf8(text)) {
        if (c == '\\') out += '\\';
        out += c;
    }
    return out;
}

std::mutex g_lock;
std::string g_recording;

void Record(BYTE end, const BYTE* data, ULONG size) {
    std::lock_guard<std::mutex> guard(g_lock);
    g_recording += char(end);
    for (int shift = 24; shift >= 0; shift -= 8)
        g_recording += char(size >> shift);
    g_recording.append(reinterpret_cast<const char*>(data), size);
}

// Runs the requests through a host while recording; the codec's answer.
std::string Decoded(const std::function<void(CPCLocalSession*)>& requests) {
    g_recording.clear();
    CMMStream::s_pfnRecorder = Record;
    {
        TestHost host(&dm_testing::RunEntryPoints());
        requests(host.Session());
    }
    CMMStream::s_pfnRecorder = nullptr;
    char path[] = "/tmp/tagstage-dmlog-XXXXXX";
    int fd = ::mkstemp(path);
    ::close(fd);
    std::ofstream(path, std::ios::binary) << g_recording;
    std::vector<std::string> out = comm_test::AskPython({std::string("dmlog ") + path});
    std::remove(path);
    return out.empty() ? "" : out[0];
}

MB U32s(std::initializer_list<DWORD> values) {
    MB mb;
    for (DWORD v : values)
        mb.PushInt(v);
    return mb;
}

std::string Request(int code, const std::string& fields) {
    return "{\"command\": " + std::to_string(code) + ", \"end\": 0, \"fields\": {" + fields +
           "}, \"flags\": 0}";
}

std::string Reply(int code, const std::string& fields, int status = -1) {
    std::string s = "{\"command\": " + std::to_string(code) + ", \"end\": 1, \"fields\": {" +
                    fields + "}, \"flags\": " + (status < 0 ? "8" : "24");
    if (status >= 0) s += ", \"status\": " + std::to_string(status);
    return s + "}";
}

TEST(StreamRecorder, TheCodecReadsTheServersAnswers) {
    FreshDevice device("100");
    ce::ProfileSet("Device", "HalDeviceId", "000102030405060708090a0b0c0d0e0f");
    std::string got = Decoded([](CPCLocalSession* s) {
        Ask(s, 3);
        Ask(s, 7, U32s({23, 0, 0}));
        for (BYTE selector : {0, 1, 2, 3, 4, 9})
            Ask(s, 22, Payload({selector}));
        Ask(s, 26);
        Ask(s, 25);
    });
    std::vector<std::string> m = {
        Request(3, ""),
        Reply(3, "", 0),
        Request(7, "\"a\": 0, \"b\": 0, \"code\": 23"),
        Reply(7, "", 1),
        Request(22, "\"selector\": 0"),
        Reply(22, "\"last_status\": 0"),
        Request(22, "\"selector\": 1"),
        Reply(22, "\"build\": 12246, \"version\": 2570"),
        Request(22, "\"selector\": 2"),
        // The Windows folder as far as this process has asked the system.
        Reply(22, "\"text\": \"" + JsonText(g_szWindowsFolder) + "\""),
        Request(22, "\"selector\": 3"),
        Reply(22, "\"text\": \"\\\\Windows\\\\Startup\\\\Linkstarter.exe\""),
        Request(22, "\"selector\": 4"),
        Reply(22, "\"texts\": [\"\", \"\"]"),
        Request(22, "\"selector\": 9"),
        Reply(22, ""),
        Request(26, ""),
        Reply(26, "\"size\": 16, \"uuid\": \"000102030405060708090a0b0c0d0e0f\""),
        Request(25, ""),
        Reply(25, "", 50),
        Request(0, ""),
    };
    std::string expected = "OK [";
    for (size_t i = 0; i < m.size(); i++)
        expected += (i ? ", " : "") + m[i];
    expected += "]";
    EXPECT_EQ(got, expected);
}

TEST(StreamRecorder, SupportQueryOnADeviceWithoutResets) {
    FreshDevice device("100");
    ce::ProfileSet("Device", "OemInfo", "Juniper Systems");
    ce::ProfileSet("Device", "PlatformType", "Allegro CX");
    {
        CReg key;
        ASSERT_EQ(key.Open(u"Platform", KEY_ALL_ACCESS), ERROR_SUCCESS);
        key.SetStringValue(u"Name", u"NEC MobilePro 900");
    }
    std::string got = Decoded([](CPCLocalSession* s) {
        Ask(s, 7, U32s({24, 0, 0}));
        Ask(s, 7, U32s({3, 0, 0}));
    });
    EXPECT_EQ(got, "OK [" + Request(7, "\"a\": 0, \"b\": 0, \"code\": 24") + ", " +
                       Reply(7, "", 0) + ", " + Request(7, "\"a\": 0, \"b\": 0, \"code\": 3") +
                       ", " + Reply(7, "", 1) + ", " + Request(0, "") + "]");
}

std::string WriteTemp(const BYTE* data, int size) {
    char path[] = "/tmp/tagstage-dmbuf-XXXXXX";
    int fd = ::mkstemp(path);
    ::close(fd);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data), size);
    return path;
}

TEST(StreamRecorder, KeyCodesReachTheServerWithoutWaitingAndTheReplyBufferDecodes) {
    FreshDevice device("100");
    dm_testing::PlaceResourceLibraries();
    MB reply;
    g_recording.clear();
    CMMStream::s_pfnRecorder = Record;
    {
        TestHost host(&dm_testing::RunEntryPoints());
        EXPECT_TRUE(host.RunScript(nullptr,
                                   u"sendkey 65\nsendkeyshifted 0x42\nsendkeyctrled -1\n"
                                   u"postkey 7\npostkeyex 8\nsendkeyctrledalted 5\n"
                                   u"sendkeyctrledalted 6 9\necho h\u00e9 %%\necho",
                                   FALSE, &reply));
    }
    CMMStream::s_pfnRecorder = nullptr;
    std::string log =
        WriteTemp(reinterpret_cast<const BYTE*>(g_recording.data()), int(g_recording.size()));
    std::string buf = WriteTemp(reply.Data(), reply.Length());
    std::vector<std::string> out = comm_test::AskPython({"dmlog " + log, "replybuf " + buf});
    std::remove(log.c_str());
    std::remove(buf.c_str());
    ASSERT_EQ(out.size(), 2u);
    auto key = [](int code, const std::string& values) {
        return Request(code, "\"values\": [" + values + "]");
    };
    EXPECT_EQ(out[0], "OK [" + key(40, "65") + ", " + key(41, "66") + ", " + key(42, "-1") + ", " +
                          key(43, "7") + ", " + key(44, "8") + ", " + key(45, "5, 3") + ", " +
                          key(45, "6, 9") + ", " + Request(0, "") + "]")
        << "no reply to any of them";
    EXPECT_EQ(out[1], "OK [\"h\\u00e9 %%\", \"\"]");
}

} // namespace
