#include "platform/shell/shared_msg_list.h"

#include "ce/testing/fresh_device.h"
#include "ce/testing/child_process.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using ce::testing::ChildProcess;

namespace {

// The ring as any reader sees it, by byte offsets of the shared layout.
struct RawRing {
    const BYTE* base;
    DWORD At(size_t offset) const {
        DWORD v;
        std::memcpy(&v, base + offset, 4);
        return v;
    }
    DWORD Magic() const { return At(0); }
    DWORD Sequence() const { return At(8); }
    DWORD Write() const { return At(16); }
    DWORD Read() const { return At(20); }
    DWORD Flags() const { return At(28); }
    DWORD SlotSequence(DWORD slot) const { return At(40 + slot * 132); }
    std::string SlotText(DWORD slot) const {
        WCHAR text[64];
        std::memcpy(text, base + 40 + slot * 132 + 4, sizeof text);
        text[63] = 0;
        return ce::Utf16ToUtf8(text);
    }
    // "seq|text" of each unread message, oldest first; consumes them.
    std::vector<std::string> Consume(BYTE* writable) const {
        std::vector<std::string> out;
        for (DWORD r = Read(); r != Write();) {
            r = (r + 1) % 61;
            // Drop the "hh:mm:ss: " prefix.
            out.push_back(std::to_string(SlotSequence(r)) + "|" + SlotText(r).substr(10));
        }
        DWORD w = Write();
        std::memcpy(writable + 20, &w, 4);
        return out;
    }
};

std::string Hex(DWORD v) {
    char text[16];
    std::snprintf(text, sizeof text, "%X", v);
    return text;
}

// The reader in a second process: joins the ring asking for the event, takes
// what is there, waits for the next one and adds a message of its own.
int ReaderJob() {
    CSharedMsgList list;
    if (!list.Create(u"FW.MSGLIST", u"FW.MSGLISTEVENT", kSharedMsgSetEvent, nullptr, 0)) return 2;
    auto* bytes = reinterpret_cast<BYTE*>(list.m_pHeader);
    RawRing ring{bytes};
    ce::testing::TellParent("flags " + Hex(ring.Flags()));
    for (const auto& line : ring.Consume(bytes))
        ce::testing::TellParent(line);
    ce::testing::TellParent("ready");
    if (WaitForSingleObject(list.m_hEvent, 60000) != WAIT_OBJECT_0) return 3;
    for (const auto& line : ring.Consume(bytes))
        ce::testing::TellParent(line);
    list.AddMessage(u"from the reader");
    ce::testing::TellParent("done");
    return 0;
}
const bool g_readerJob = ce::testing::RegisterChildJob("msglist-reader", ReaderJob);

TEST(SharedMsgList, ASecondProcessReadsTheMessagesInOrder) {
    ce::testing::FreshDevice dev;
    CSharedMsgList list;
    ASSERT_TRUE(list.Create(u"FW.MSGLIST", u"FW.MSGLISTEVENT", 0xC, nullptr, 0));
    // 60 fill the ring; the 61st drops the five oldest, then 4 more fit.
    for (int i = 1; i <= 65; ++i) {
// GCC 12 at -O3 reports a false overlap inside std::string's operator+.
#ifndef __clang__
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
        std::u16string text = ce::Utf8ToUtf16("m" + std::to_string(i));
#ifndef __clang__
#pragma GCC diagnostic pop
#endif
        ASSERT_EQ(list.AddMessage(text.c_str()), 0) << i;
    }
    ChildProcess reader("msglist-reader");
    ASSERT_TRUE(reader.Started());
    std::vector<std::string> first = reader.ReadUntil("ready");
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first[0], "flags D"); // its event bit joins ours
    std::vector<std::string> expected;
    for (int i = 6; i <= 65; ++i)
        expected.push_back(std::to_string(i) + "|m" + std::to_string(i));
    EXPECT_EQ(std::vector<std::string>(first.begin() + 1, first.end()), expected);

    ASSERT_EQ(list.AddMessage(u"last"), 0); // into the emptied ring: sets the event
    EXPECT_EQ(reader.ReadUntil("done"), std::vector<std::string>{"66|last"});
    EXPECT_EQ(reader.Wait(), 0);

    RawRing ring{reinterpret_cast<BYTE*>(list.m_pHeader)};
    EXPECT_EQ(ring.Sequence(), 67u);
    EXPECT_EQ(ring.SlotSequence(ring.Write()), 67u);
    EXPECT_EQ(ring.SlotText(ring.Write()).substr(10), "from the reader");
}

TEST(SharedMsgList, FullRingAndNotification) {
    ce::testing::FreshDevice dev;
    CSharedMsgList list;
    // Neither dropping nor notifying on every message.
    ASSERT_TRUE(list.Create(u"FW.MSGLIST", u"FW.MSGLISTEVENT", kSharedMsgSetEvent, nullptr, 0));
    RawRing ring{reinterpret_cast<BYTE*>(list.m_pHeader)};
    EXPECT_EQ(ring.Magic(), kSharedMsgMagic);
    EXPECT_EQ(ring.At(24), 61u);
    EXPECT_EQ(list.m_pHeader->nVersionA, 1);
    EXPECT_EQ(list.m_pHeader->nVersionB, 1);

    EXPECT_EQ(list.AddMessage(u"one"), 0);
    EXPECT_EQ(WaitForSingleObject(list.m_hEvent, 0), WAIT_OBJECT_0); // the ring was empty
    EXPECT_EQ(list.AddMessage(u"two"), 0);
    EXPECT_EQ(WaitForSingleObject(list.m_hEvent, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    for (int i = 3; i <= 60; ++i)
        ASSERT_EQ(list.AddMessage(u"more"), 0);
    EXPECT_EQ(list.AddMessage(u"refused"), 2);
    EXPECT_EQ(ring.Read(), 0u);
    EXPECT_EQ(ring.SlotText(1).substr(10), "one");
}

TEST(SharedMsgList, TextIsCutAfterTheTimePrefix) {
    ce::testing::FreshDevice dev;
    CSharedMsgList list;
    ASSERT_TRUE(list.Create(u"FW.MSGLIST", u"FW.MSGLISTEVENT", 0xC, nullptr, 0));
    std::string longText(80, 'x');
    std::u16string wide = ce::Utf8ToUtf16(longText);
    ASSERT_EQ(list.AddMessage(wide.c_str()), 0);
    RawRing ring{reinterpret_cast<BYTE*>(list.m_pHeader)};
    std::string text = ring.SlotText(1);
    EXPECT_EQ(text.size(), 63u);
    EXPECT_EQ(text.substr(10), std::string(53, 'x'));
    EXPECT_EQ(text[2], ':');
    EXPECT_EQ(text.substr(8, 2), ": ");
}

TEST(SharedMsgList, RefusesAMappingWithoutTheMagicAndNeedsToBeOpen) {
    ce::testing::FreshDevice dev;
    HANDLE foreign =
        CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 8192, u"FW.MSGLIST");
    ASSERT_NE(foreign, nullptr);
    CSharedMsgList list;
    EXPECT_FALSE(list.Create(u"FW.MSGLIST", u"FW.MSGLISTEVENT", 0xC, nullptr, 0));
    EXPECT_EQ(list.m_pHeader, nullptr);
    EXPECT_EQ(list.m_hMapping, nullptr);
    EXPECT_EQ(list.m_hEvent, nullptr);
    EXPECT_EQ(list.AddMessage(u"x"), 1);
    CloseHandle(foreign);
}

TEST(SharedMsgList, WindowNotificationIsWithdrawnByItsOwner) {
    ce::testing::FreshDevice dev;
    CSharedMsgList writer;
    ASSERT_TRUE(writer.Create(u"FW.MSGLIST", u"FW.MSGLISTEVENT", 0xC, nullptr, 0));
    HWND window = reinterpret_cast<HWND>(static_cast<ULONG_PTR>(0x1234));
    {
        CSharedMsgList owner;
        ASSERT_TRUE(
            owner.Create(u"FW.MSGLIST", u"FW.MSGLISTEVENT", kSharedMsgPostMessage, window, 0x8001));
        EXPECT_EQ(writer.m_pHeader->dwFlags, 0xEu);
        EXPECT_EQ(writer.m_pHeader->dwWindow, 0x1234u);
        EXPECT_EQ(writer.m_pHeader->nMessage, 0x8001u);
    }
    EXPECT_EQ(writer.m_pHeader->dwFlags, 0xCu);
    EXPECT_EQ(writer.m_pHeader->dwWindow, 0u);
    EXPECT_EQ(writer.m_pHeader->nMessage, 0u);
}

} // namespace
