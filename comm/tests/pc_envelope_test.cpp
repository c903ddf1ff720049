#include "comm/pc_connection.h"

#include "platform/testing/log_capture.h"
#include "comm/testing/python_peer.h"

#include "ce/testing/fresh_device.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>

namespace {

using ce::testing::FromHex;
using ce::testing::ToHex;
using comm_test::AskPython;
using comm_test::Words;

// A stream fed from a byte queue; writes are collected. Errors can be set.
class QueueStream : public ITransportStream {
  public:
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override { return --refs; }
    HRESULT Read(void* buffer, ULONG size, ULONG* count) override {
        ULONG n = 0;
        while (n < size && !in.empty()) {
            static_cast<BYTE*>(buffer)[n++] = in.front();
            in.pop_front();
        }
        *count = n;
        return n == 0 && readError ? readError : S_OK;
    }
    HRESULT Write(const void* buffer, ULONG size, ULONG* count) override {
        if (writeError) return writeError;
        out.append(static_cast<const char*>(buffer), size);
        *count = size;
        return S_OK;
    }
    HRESULT SetOption(DWORD, DWORD) override { return S_OK; }
    HRESULT GetOption(DWORD, DWORD* v) override {
        *v = 0;
        return S_OK;
    }
    void Feed(const std::vector<BYTE>& b) { in.insert(in.end(), b.begin(), b.end()); }

    std::deque<BYTE> in;
    std::string out;
    HRESULT readError = 0;
    HRESULT writeError = 0;
    ULONG refs = 1;
};

struct PcCase {
    const char* name;
    int command;
    std::string body;
    DWORD flags, fieldA, fieldB;
    int level;
    BYTE key;
    DWORD wireFlags;
};

std::vector<PcCase> PcCases() {
    return {
        {"plain", 5, "abc", 0, 0, 0, 1, 0, 0x00},
        {"fields", 7, "", 0x30, 300, 2, 1, 0, 0x30},
        {"body79", 9, std::string(79, 'b'), 0, 0, 0, 1, 0, 0x00},
        {"body80", 9, std::string(80, 'b'), 0, 0, 0, 1, 0, 0x01},
        {"scrambled", 11, std::string(120, 'c'), 0x10, 5, 0, 1, 0x5C, 0x13},
        {"scrambled_plain", 11, "hello", 0, 0, 0, 1, 0x5C, 0x02},
        {"level0", 12, std::string(200, 'd'), 0, 0, 0, 0, 0, 0x00},
        // A reply that reuses a gzip request's flags: the zlib body must not
        // claim the gzip wrapper.
        {"gzip_flag_cleared", 13, std::string(200, 'e'), 0xC0, 0, 0, 1, 0, 0x01},
    };
}

MB Envelope(const PcCase& c) {
    PCCommand m;
    m.m_nCommand = c.command;
    m.m_dwFlags = c.flags;
    m.m_dwFieldA = c.fieldA;
    m.m_dwFieldB = c.fieldB;
    m.m_body.Append(c.body.data(), int(c.body.size()));
    MB out;
    CCommMsgBase::DoCompress(m, out, c.level, c.key);
    return out;
}

TEST(PCEnvelope, CrossCheckedWithThePeer) {
    std::vector<std::string> asks;
    auto cases = PcCases();
    for (auto& c : cases) {
        MB e = Envelope(c);
        asks.push_back("pc " + std::to_string(c.key) + " " + std::to_string(c.level) + " " +
                       ToHex(e.Data(), e.Length()));
        asks.push_back(std::string("makepc ") + c.name);
    }
    auto answers = AskPython(asks);
    ASSERT_EQ(answers.size(), asks.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        const PcCase& c = cases[i];
        SCOPED_TRACE(c.name);
        MB e = Envelope(c);
        std::string mine = ToHex(e.Data(), e.Length());
        auto read = Words(answers[2 * i], 3);
        ASSERT_EQ(read[0], "OK") << answers[2 * i];
        EXPECT_EQ(read[1], mine);
        EXPECT_NE(read[2].find("\"body\": \"" +
                               ToHex((const BYTE*)c.body.data(), int(c.body.size())) + "\""),
                  std::string::npos);
        auto made = Words(answers[2 * i + 1], 2);
        ASSERT_EQ(made[0], "OK");
        EXPECT_EQ(made[1], mine);

        PCCommand back;
        ASSERT_TRUE(CCommMsgBase::DoUncompress(back, e, c.key));
        EXPECT_EQ(back.m_dwFlags, c.wireFlags);
        EXPECT_EQ(back.m_nCommand, c.command);
        EXPECT_EQ(back.m_dwFieldA, c.fieldA);
        EXPECT_EQ(back.m_dwFieldB, c.fieldB);
        EXPECT_EQ(std::string((const char*)back.m_body.Data(), size_t(back.m_body.Length())),
                  c.body);
        if (c.key) {
            // Header stays readable; every byte after the fields differs.
            PcCase plain = c;
            plain.key = 0;
            MB p = Envelope(plain);
            ASSERT_EQ(p.Length(), e.Length());
            int h = 7 + (c.flags & 0x10 ? 1 : 0);
            for (int k = h; k < e.Length(); ++k)
                EXPECT_NE(p.Data()[k], e.Data()[k]) << k;
        }
    }
}

TEST(PCEnvelope, GzipBodyFromThePeer) {
    auto answers = AskPython({"makepc gzip_body"});
    ASSERT_EQ(answers.size(), 1u);
    auto bytes = FromHex(Words(answers[0], 2)[1]);
    MB in;
    in.Append(bytes.data(), int(bytes.size()));
    PCCommand m;
    ASSERT_TRUE(CCommMsgBase::DoUncompress(m, in, 0));
    EXPECT_EQ(m.m_dwFlags, 0x41u);
    EXPECT_EQ(m.m_body.Length(), 300);
}

TEST(PCEnvelope, AppendsAfterExistingBytes) {
    MB out;
    out.Append("xyz", 3);
    PCCommand m;
    m.m_nCommand = 1;
    CCommMsgBase::DoCompress(m, out, 0, 0);
    EXPECT_EQ(ReadBE32(out.Data() + 3), 7u);
}

TEST(PCEnvelope, RefusedEnvelopes) {
    ce::testing::FreshDevice device;
    auto refused = [](std::vector<BYTE> b) {
        MB in;
        in.Append(b.data(), int(b.size()));
        PCCommand m;
        return !CCommMsgBase::DoUncompress(m, in, 0);
    };
    EXPECT_TRUE(refused({0, 0, 0, 6, 0xD5, 1}));
    EXPECT_TRUE(refused({0, 0, 0, 9, 0xD6, 1}));
    EXPECT_TRUE(refused({0, 0, 0, 7, 0xD6, 1, 0x30})); // fields missing
    EXPECT_TRUE(refused({0, 0, 0, 7, 0xD6, 1, 0x80})); // varint runs past the envelope
    // A huge announced size is refused before anything is reserved.
    platform_testing::log_capture::Clear();
    EXPECT_TRUE(refused({0, 0, 0, 12, 0xD6, 1, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F}));
    auto lines = platform_testing::log_capture::Lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find("CCommMsgBase::DoUncompress failed for cmd[1], size[-1]"),
              std::string::npos);
    EXPECT_TRUE(refused({0, 0, 0, 6, 0xD6, 1})); // no flags
    EXPECT_FALSE(refused({0, 0, 0, 7, 0xD6, 1, 0}));
}

TEST(PCConnection, WaitMessageBoundsTheLength) {
    ce::testing::FreshDevice device;
    struct Case {
        std::vector<BYTE> bytes;
        int result;
        bool attached;
    } cases[] = {
        {{0, 0, 0, 5}, 1, false},
        {{0x80, 0, 0, 0}, 1, false},          // 2^31
        {{0x01, 0x00, 0x00, 0x40}, 1, false}, // past the largest envelope
        {{0, 0, 0, 7, 0xD6, 3, 0}, 0, true},
        {{0, 0, 0, 9, 0xD6, 3}, 1, false}, // the stream ends early
    };
    for (auto& c : cases) {
        platform_testing::log_capture::Clear();
        QueueStream s;
        s.Feed(c.bytes);
        PC pc;
        pc.m_pTransport = &s;
        PCCommand m;
        EXPECT_EQ(pc.WaitMessage(m), c.result);
        EXPECT_EQ(pc.IsConnected(), c.attached);
        EXPECT_EQ(s.refs, 1u);
        if (c.bytes.size() == 4) {
            auto lines = platform_testing::log_capture::Lines();
            ASSERT_FALSE(lines.empty());
            EXPECT_NE(lines[0].find("PC::WaitMessage: Invalid message size"), std::string::npos);
        }
    }
}

TEST(PCConnection, TimeoutsAndSends) {
    ce::testing::FreshDevice device;
    QueueStream s;
    s.readError = static_cast<HRESULT>(0x80072000 | 10060);
    PC pc;
    pc.m_pTransport = &s;
    PCCommand m;
    EXPECT_EQ(pc.WaitMessage(m), 2);
    EXPECT_TRUE(pc.IsConnected());

    EXPECT_EQ(pc.SendCommand(4, "data", 4), 0);
    s.Feed(std::vector<BYTE>(s.out.begin(), s.out.end()));
    s.readError = 0;
    ASSERT_EQ(pc.WaitMessage(m), 0);
    EXPECT_EQ(m.m_nCommand, 4);
    EXPECT_EQ(m.m_body.Length(), 4);

    s.writeError = static_cast<HRESULT>(0x800705B4);
    EXPECT_EQ(pc.SendCommand(4, nullptr, 0), 2);
    EXPECT_FALSE(pc.IsConnected());
    EXPECT_EQ(pc.SendCommand(4, nullptr, 0), 1);
}

TEST(PCConnection, LargeEnvelopeArrivesWhole) {
    QueueStream s;
    PC a, b;
    a.m_pTransport = b.m_pTransport = &s;
    a.m_nCompressLevel = 0;
    std::string body(300 * 1024 + 7, 'L');
    for (size_t i = 0; i < body.size(); i += 97)
        body[i] = char(i);
    ASSERT_EQ(a.SendCommand(2, body.data(), int(body.size())), 0);
    s.Feed(std::vector<BYTE>(s.out.begin(), s.out.end()));
    PCCommand m;
    ASSERT_EQ(b.WaitMessage(m), 0);
    EXPECT_EQ(std::string((const char*)m.m_body.Data(), size_t(m.m_body.Length())), body);
}

TEST(PCConnection, ScrambledBetweenTwoEnds) {
    QueueStream s;
    PC a, b;
    a.m_pTransport = b.m_pTransport = &s;
    a.m_bSendKey = b.m_bRecvKey = 0x33;
    std::string body(500, 'k');
    ASSERT_EQ(a.SendCommand(9, body.data(), int(body.size())), 0);
    s.Feed(std::vector<BYTE>(s.out.begin(), s.out.end()));
    PCCommand m;
    ASSERT_EQ(b.WaitMessage(m), 0);
    EXPECT_EQ(m.m_dwFlags, 0x03u);
    EXPECT_EQ(m.m_body.Length(), 500);
}

} // namespace
