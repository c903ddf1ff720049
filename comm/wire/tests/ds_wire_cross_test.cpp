// DS frames against the test server's independent codec, both directions,
// byte for byte.
#include "comm/wire/ds_messages.h"
#include "comm/wire/ds_scramble.h"
#include "comm/wire/tests/message_for_type.h"

#include "comm/testing/python_peer.h"

#include "ce/testing/fresh_device.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

using ce::testing::FromHex;
using ce::testing::ToHex;
using comm_test::AskPython;
using comm_test::Words;

constexpr DWORD kProduct = 1234u * ds_scramble::kMultiplier;

std::u16string LongConfig() {
    std::u16string s;
    for (int i = 0; i < 40; ++i) {
        if (i) s += u";";
        std::string item = "Key" + std::to_string(i) + "=\"value " + std::to_string(i) + "\"";
        s += std::u16string(item.begin(), item.end());
    }
    return s;
}

std::vector<BYTE> Noise(int n) {
    std::vector<BYTE> v;
    DWORD x = 1;
    for (int i = 0; i < n; ++i) {
        x = (x * 1103515245u + 12345u) & 0x7FFFFFFF;
        v.push_back(BYTE(x >> 16));
    }
    return v;
}

template <class T> std::unique_ptr<DSMsg> With(std::function<void(T&)> fill) {
    auto m = std::make_unique<T>();
    fill(*m);
    return m;
}

struct Case {
    const char* name;
    int level; // compression level the frame was written with
    std::function<std::unique_ptr<DSMsg>()> build;
    const char* expectJson; // a piece of the peer's reading
    DWORD expectFlags;      // flags on the wire
};

std::vector<Case> Cases() {
    return {
        {"reply", 1,
         [] {
             return With<ReplyMsg>([](ReplyMsg& m) {
                 m.m_strText = u"ok";
                 m.m_bStatus = 5;
                 m.m_nAnsweredType = 22;
                 m.m_bFinal = 1;
                 m.m_hdr.dwFlags = 1;
                 m.m_hdr.dwSeq = 7;
             });
         },
         "\"answered\": 22", 0x21},
        {"pulse", 1,
         [] {
             return With<PulseMsg>([](PulseMsg& m) {
                 m.m_hdr.dwSeq = 9;
                 m.m_hdr.dwWord16 = 44;
             });
         },
         "\"word16\": 44", 0x20},
        {"result_detail0", 1,
         [] {
             return With<ResultMsg>([](ResultMsg& m) {
                 m.m_nCode = 101;
                 m.m_hdr.dwSeq = 1;
             });
         },
         "\"code\": 101, \"detail\": 0", 0x20},
        {"result", 1,
         [] {
             return With<ResultMsg>([](ResultMsg& m) {
                 m.m_nCode = 106;
                 m.m_nDetail = 9;
                 m.m_hdr.dwSeq = 2;
                 m.m_hdr.bError = 12;
             });
         },
         "\"detail\": 9", 0x20},
        {"config", 1,
         [] {
             return With<DeviceConfigMsg>(
                 [](DeviceConfigMsg& m) { m.m_list.Parse(u"Server=\"a b\";Port=1"); });
         },
         "Server=\\\"a b\\\";Port=1", 0x20},
        {"config_gzip", 1,
         [] {
             return With<DeviceConfigMsg>([](DeviceConfigMsg& m) {
                 m.m_list.Parse(LongConfig());
                 m.m_hdr.dwFlags = 0x40;
             });
         },
         "Key39", 0x70},
        {"config_zlib", 1,
         [] {
             return With<DeviceConfigMsg>([](DeviceConfigMsg& m) { m.m_list.Parse(LongConfig()); });
         },
         "Key39", 0x30},
        {"data", 1,
         [] {
             return With<DataMsg>([](DataMsg& m) {
                 m.m_nCount = 2;
                 m.m_data.PushString(u"a");
             });
         },
         "\"count\": 2", 0x20},
        {"data_reply", 1,
         [] {
             return With<DataMsg>([](DataMsg& m) {
                 m.m_nCount = 5;
                 m.m_hdr.dwFlags = 1;
             });
         },
         "\"fields\": {}", 0x21},
        {"data101", 1,
         [] {
             return With<DataMsg>([](DataMsg& m) {
                 m.m_nCount = 1;
                 m.m_data.Append(std::string(93, 'a').data(), 93);
             });
         },
         "\"count\": 1", 0x30},
        {"fileblock", 1,
         [] {
             return With<FileBlockMsg>([](FileBlockMsg& m) {
                 m.m_dwCommand = 0x00010002;
                 std::u16string p = u"\\Temp\\a.cab";
                 std::copy(p.begin(), p.end(), m.m_szPath);
                 m.m_nBlock = 3;
                 BYTE d[16];
                 for (int i = 0; i < 16; ++i)
                     d[i] = BYTE(i);
                 m.SetData(d, 16);
             });
         },
         "\"block\": 3", 0x20},
        {"fileblock_nopath", 1,
         [] {
             return With<FileBlockMsg>([](FileBlockMsg& m) {
                 m.m_dwCommand = 0x40000 | 201;
                 m.SetData("xyz", 3);
                 m.m_values[0] = 7;
                 m.m_values[1] = 8;
                 m.m_values[2] = -9;
             });
         },
         "\"values\": [7, 8, -9]", 0x20},
        {"iddata", 1,
         [] {
             return With<IdDataMsg>([](IdDataMsg& m) {
                 m.m_strId = u"ABC-1";
                 m.m_data.Append("\x01\x02", 2);
             });
         },
         "\"id\": \"ABC-1\"", 0x20},
        {"devmsg", 1,
         [] {
             return With<DeviceMessageMsg>([](DeviceMessageMsg& m) {
                 m.m_nTimeout = 30;
                 m.m_strText = u"Hello \u00e9";
                 m.m_hdr.dwFlags = 2;
             });
         },
         "\"timeout\": 30", 0x22},
        {"named", 1,
         [] {
             return With<NamedDataMsg>([](NamedDataMsg& m) {
                 m.m_strCommand = u"run x";
                 m.m_nFlags = 1;
                 m.m_nResult = -5;
                 m.m_data.Append("zz", 2);
             });
         },
         "\"result\": -5", 0x20},
        {"string100", 1,
         [] {
             return With<StringMsg>([](StringMsg& m) { m.m_strText = std::u16string(47, u's'); });
         },
         "sss", 0x20},
        {"string_level0", 0,
         [] {
             return With<StringMsg>([](StringMsg& m) {
                 m.m_strText = std::u16string(300, u's');
                 m.m_nCompressLevel = 0;
             });
         },
         "sss", 0x20},
        {"fileinfo", 1,
         [] {
             return With<FileInfoMsg>([](FileInfoMsg& m) {
                 m.m_strFileName = u"\\a.txt";
                 m.m_nFlags = 3;
                 m.m_find.dwFileAttributes = 0x20;
                 m.m_find.nFileSizeLow = 1000;
                 m.m_find.ftLastWriteTime = {1, 2};
                 m.m_find.ftCreationTime = {3, 4};
                 m.m_qwFreeSpace = 0x123456789AULL;
             });
         },
         "\"free\": 78187493530", 0x20},
        {"filelist", 1,
         [] {
             return With<FileListMsg>([](FileListMsg& m) {
                 m.m_nMode = 1;
                 m.m_strFolder = u"\\NoSuchFolder";
                 DSFindRecord a{}, b{};
                 a.cFileName[0] = u'a';
                 std::u16string n = u"b.txt";
                 std::copy(n.begin(), n.end(), b.cFileName);
                 m.AddEntry(a);
                 m.AddEntry(b);
             });
         },
         "{\"name\": \"b.txt\"}", 0x20},
        {"filelist_reply", 1,
         [] {
             return With<FileListMsg>([](FileListMsg& m) {
                 m.m_nMode = 2;
                 m.m_strFolder = u"\\NoSuchFolder";
                 DSFindRecord a{};
                 a.cFileName[0] = u'a';
                 a.dwFileAttributes = 16;
                 a.nFileSizeLow = 5;
                 a.ftLastWriteTime = {6, 7};
                 a.ftCreationTime = {8, 9};
                 m.AddEntry(a);
                 m.m_hdr.dwFlags = 1;
             });
         },
         "\"create_high\": 9", 0x21},
        {"idlist", 1,
         [] {
             return With<IdListMsg>([](IdListMsg& m) {
                 m.m_nValue = 3;
                 m.m_strText = u"log";
                 m.m_list.Parse(u"A=\"1\";B=2");
             });
         },
         "\"list\": \"A=\\\"1\\\";B=2\"", 0x20},
        {"binary", 1,
         [] {
             return With<BinaryDataMsg>([](BinaryDataMsg& m) {
                 m.m_nKind = 2;
                 m.m_data.Append(std::string(10, '\xff').data(), 10);
             });
         },
         "\"kind\": 2", 0x20},
        {"binary_noise", 1,
         [] {
             return With<BinaryDataMsg>([](BinaryDataMsg& m) {
                 m.m_nKind = 1;
                 auto n = Noise(200);
                 m.m_data.Append(n.data(), 200);
             });
         },
         "\"kind\": 1", 0x20},
        {"ui_current", 1,
         [] {
             return With<UiRequestMsg>([](UiRequestMsg& m) {
                 m.m_szPath[0] = u'\\';
                 m.m_szPath[1] = u'p';
                 m.m_strText1 = u"t1";
                 m.m_nValueA = 1;
                 m.m_nValueB = 2;
                 m.m_nValueC = 3;
                 m.m_nValueD = 4;
                 m.m_dwFlags = 0x10;
                 m.m_strText2 = u"t2";
                 m.m_data.Append("DD", 2);
             });
         },
         "\"legacy\": 0", 0x20},
        {"ui_legacy", 1,
         [] {
             return With<UiRequestMsg>([](UiRequestMsg& m) {
                 m.m_szPath[0] = u'\\';
                 m.m_szPath[1] = u'p';
                 m.m_bLegacy = 1;
                 m.m_dwFlags = 1;
                 for (int i = 0; i < 4; ++i)
                     m.m_legacy[i] = i + 1;
                 m.m_nValueC = 5;
                 m.m_strText2 = u"x";
             });
         },
         "\"legacy\": 1", 0x20},
        {"plain", 0,
         [] {
             return With<ResultMsg>([](ResultMsg& m) {
                 m.m_nCode = 7;
                 m.m_nCompressLevel = 0;
                 m.m_nScramble = 0;
             });
         },
         "\"code\": 7", 0x00},
    };
}

TEST(DSWireCross, DeviceFramesReadAndRewrittenByThePeer) {
    ce::testing::FreshDevice device;
    std::vector<Case> cases = Cases();
    std::vector<std::string> asks;
    std::vector<MB> frames(cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        auto m = cases[i].build();
        m->SerializeWith(frames[i], kProduct);
        EXPECT_EQ(m->m_hdr.dwFlags, cases[i].expectFlags) << cases[i].name;
        asks.push_back("ds " + std::to_string(cases[i].level) + " " +
                       ToHex(frames[i].Data(), frames[i].Length()));
        asks.push_back(std::string("make ") + cases[i].name);
    }
    std::vector<std::string> answers = AskPython(asks);
    ASSERT_EQ(answers.size(), asks.size())
        << TAGSTAGE_TEST_PYTHON " and tools/dsserver must be reachable";
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        std::string mine = ToHex(frames[i].Data(), frames[i].Length());
        auto read = Words(answers[2 * i], 3);
        ASSERT_EQ(read[0], "OK") << answers[2 * i];
        EXPECT_EQ(read[1], mine); // the peer writes the same bytes again
        EXPECT_NE(read[2].find(cases[i].expectJson), std::string::npos) << read[2];
        auto made = Words(answers[2 * i + 1], 2);
        ASSERT_EQ(made[0], "OK") << answers[2 * i + 1];
        EXPECT_EQ(made[1], mine); // the peer's own frame of the same message

        // And the device reads the peer's frame and writes it back unchanged.
        std::vector<BYTE> bytes = FromHex(made[1]);
        MB in;
        in.Append(bytes.data(), int(bytes.size()));
        auto back = MessageForType(bytes[5]);
        ASSERT_TRUE(back);
        ASSERT_TRUE(back->Deserialize(in));
        back->m_nCompressLevel = cases[i].level;
        back->m_nScramble = (back->m_hdr.dwFlags & DS_FLAG_SCRAMBLED) ? 1 : 0;
        DWORD seed = back->m_nScramble ? ReadBE32(bytes.data() + 28) : 0;
        back->m_hdr.dwFlags = (back->m_hdr.dwFlags & 0x0F) | (back->m_hdr.dwFlags & DS_FLAG_GZIP);
        MB again;
        back->SerializeWith(again, seed ^ ds_scramble::kSeedXor);
        EXPECT_EQ(ToHex(again.Data(), again.Length()), mine);
    }
}

TEST(DSWireCross, PeerOnlyFieldsOfMessage100AreRead) {
    auto answers = AskPython({"make ui_trailing"});
    ASSERT_EQ(answers.size(), 1u);
    auto made = Words(answers[0], 2);
    ASSERT_EQ(made[0], "OK");
    std::vector<BYTE> bytes = FromHex(made[1]);
    MB in;
    in.Append(bytes.data(), int(bytes.size()));
    UiRequestMsg m;
    ASSERT_TRUE(m.Deserialize(in));
    EXPECT_EQ(m.m_bLegacy, 0);
    EXPECT_EQ(m.m_nSelector, 1);
    EXPECT_EQ(m.m_trailing[2], 7);
    EXPECT_EQ(m.m_strText3, u"t3");
    EXPECT_EQ(m.m_data.Length(), 1);
    EXPECT_EQ(m.m_hdr.bByte10, 0);
}

TEST(DSWireCross, PeerRefusesABrokenChecksum) {
    ResultMsg m;
    m.m_nCode = 1;
    MB frame;
    m.SerializeWith(frame, kProduct);
    frame.Data()[frame.Length() - 1] ^= 1;
    auto answers = AskPython({"ds 1 " + ToHex(frame.Data(), frame.Length())});
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].rfind("ERR", 0), 0u) << answers[0];
}

} // namespace
