#include "platform/config/ini_file.h"
#include "platform/config/ini_cache.h"
#include "platform/testing/ini.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace ini_testing;

namespace {

class IniFileTest : public ::testing::Test {
  protected:
    ce::testing::FreshDevice device;
    LogCapture log;

    std::unique_ptr<FP> Loaded(const char16_t* path) {
        auto fp = std::make_unique<FP>();
        fp->m_strPath = path;
        fp->m_bSafeMode = FP::IsSafeModeFile(path);
        fp->LoadFile();
        return fp;
    }
};

TEST_F(IniFileTest, ParsesSectionsKeysCommentsAndDropsInvalidLines) {
    WriteHostFile(device.Fs() / "a.ini",
                  "stray=1\r\n[Main]\r\n  key  =  value  \r\n; note\r\n"
                  "# note\r\nword\r\n=nokey\r\n\r\n[Other]\nx=1=2\x01\x02\n");
    FP fp;
    fp.m_strPath = u"\\a.ini";
    ASSERT_TRUE(fp.LoadFile());
    ASSERT_EQ(fp.GetCount(), 2);
    EXPECT_EQ(fp.FindSection(u"MAIN"), 0);
    CString key, value;
    ASSERT_TRUE(fp.GetEntry(0, 0, &key, &value));
    EXPECT_EQ(Narrow(key), "key");
    EXPECT_EQ(Narrow(value), "value");
    EXPECT_EQ(fp.GetLines(0)->GetCount(), 1);
    ASSERT_GE(fp.FindKey(fp.GetLines(1), u"X", &value), 0);
    EXPECT_EQ(Narrow(value), "1=2");
    EXPECT_FALSE(fp.GetEntry(0, 1, &key, &value));
    // Comments go silently; a key before any section, a bare word and a
    // line starting with "=" are each logged once.
    EXPECT_TRUE(log.Has("FP::LoadFile: Invalid line [stray=1]"));
    EXPECT_TRUE(log.Has("FP::LoadFile: Invalid line [word]"));
    EXPECT_TRUE(log.Has("FP::LoadFile: Invalid line [=nokey]"));
    EXPECT_FALSE(log.Has("note"));
}

TEST_F(IniFileTest, SetValueComparesExactlyAndEditsInPlace) {
    FP fp;
    fp.m_strPath = u"\\b.ini";
    EXPECT_TRUE(fp.SetValue(u"S", u"Pass", u"abc"));
    EXPECT_FALSE(fp.SetValue(u"s", u"PASS", u"abc"));
    // A change of letter case only is a change.
    EXPECT_TRUE(fp.SetValue(u"s", u"pass", u"ABC"));
    EXPECT_TRUE(fp.SetValue(u"S", u"Other", u"1"));
    EXPECT_TRUE(fp.SetValue(u"T", u"k", u"v"));
    ASSERT_TRUE(fp.SaveFile());
    EXPECT_EQ(ReadHostFile(device.Fs() / "b.ini"), "[S]\r\npass=ABC\r\nOther=1\r\n[T]\r\nk=v\r\n");

    EXPECT_TRUE(fp.DeleteKey(u"s", u"OTHER"));
    EXPECT_FALSE(fp.DeleteKey(u"s", u"Other"));
    EXPECT_FALSE(fp.DeleteKey(u"none", u"k"));
    EXPECT_TRUE(fp.DeleteSection(u"t"));
    EXPECT_FALSE(fp.DeleteSection(u"t"));
    WCHAR names[64];
    int n = fp.GetKeyNames(u"S", names, 64);
    EXPECT_EQ(std::u16string(names, static_cast<size_t>(n) + 1), std::u16string(u"pass\0\0", 6));
}

// Line ends at every place of the blocks the reader looks for them in, and
// a last line without one.
TEST_F(IniFileTest, LinesOfEveryLengthEndWhereTheirLineFeedStands) {
    std::string text = "[S]\n";
    for (int n = 0; n < 40; ++n)
        text += "k" + std::to_string(n) + "=" + std::string(static_cast<size_t>(n), 'v') +
                (n % 3 == 0 ? "\r\n" : "\n");
    text += "last=end";
    WriteHostFile(device.Fs() / "lengths.ini", text);
    FP fp;
    fp.m_strPath = u"\\lengths.ini";
    ASSERT_TRUE(fp.LoadFile());
    ASSERT_EQ(fp.GetLines(0)->GetCount(), 41);
    CString key, value;
    for (int n = 0; n < 40; ++n) {
        ASSERT_TRUE(fp.GetEntry(0, n, &key, &value)) << n;
        EXPECT_EQ(Narrow(key), "k" + std::to_string(n));
        EXPECT_EQ(Narrow(value), std::string(static_cast<size_t>(n), 'v'));
    }
    ASSERT_TRUE(fp.GetEntry(0, 40, &key, &value));
    EXPECT_EQ(Narrow(value), "end");
}

// A unit that the code page writes as another byte than its low one, at
// every place of the blocks the save narrows at once: the save writes the
// code page's byte wherever it stands.
TEST_F(IniFileTest, AWideUnitAnywhereInALineIsSavedInTheCodePage) {
    for (size_t at : {0, 3, 7, 8, 9, 15, 16, 23, 30}) {
        SCOPED_TRACE(at);
        FP fp;
        fp.m_strPath = u"\\wide.ini";
        std::u16string value(at, u'a');
        value += u"\u20ac";
        value += u"bcd";
        ASSERT_TRUE(fp.SetValue(u"Section", u"k", value.c_str()));
        ASSERT_TRUE(fp.SaveFile());
        EXPECT_EQ(ReadHostFile(device.Fs() / "wide.ini"),
                  "[Section]\r\nk=" + std::string(at, 'a') + "\x80" + "bcd\r\n");
    }
}

// A file read and saved again gives each line it kept, as it was kept,
// with CR LF after it, whatever stood around it in the file and whatever
// was changed since: lines of their own text, deleted lines and sections
// between the read ones, lines of every length across the units the save
// narrows at once.
TEST_F(IniFileTest, ASavedFileHoldsEachKeptLineAsItWasRead) {
    // Lines of every length, ended by CR LF, by LF alone, and by either.
    std::string lengths, feedsOnly, mixed, lengthsSaved;
    for (int n = 0; n < 40; ++n) {
        std::string line = "k" + std::to_string(n) + "=" + std::string(static_cast<size_t>(n), 'v');
        lengths += line + "\r\n";
        feedsOnly += line + "\n";
        mixed += line + (n % 3 ? "\n" : "\r\n");
        lengthsSaved += line + "\r\n";
    }
    struct Case {
        const char* what;
        std::string file;
        std::function<void(FP&)> change;
        std::string saved;
    } cases[] = {
        {"as saved", "[S]\r\na=1\r\nb=2\r\n[T]\r\nc=3\r\n", nullptr,
         "[S]\r\na=1\r\nb=2\r\n[T]\r\nc=3\r\n"},
        {"line feeds only, no last one", "[S]\na=1\nb=2\n[T]\nc=3", nullptr,
         "[S]\r\na=1\r\nb=2\r\n[T]\r\nc=3\r\n"},
        {"blanks, comments, empty and invalid lines",
         "  [S] \r\n a = 1 \r\n\r\n; note\r\nword\r\nb=2\t\r\n#x\r\n[T]\r\n\tc=3\r\n", nullptr,
         "[S]\r\na = 1\r\nb=2\r\n[T]\r\nc=3\r\n"},
        {"control characters inside and at the end",
         std::string("[S]\r\na=x\ry\r\nb=1\x01 \r\nc=\x02z\x03\r\n"), nullptr,
         std::string("[S]\r\na=x\ry\r\nb=1\x01\r\nc=\x02z\r\n")},
        {"lines of every length", "[S]\r\n" + lengths + "[T]\r\nlast=1\r\n", nullptr,
         "[S]\r\n" + lengthsSaved + "[T]\r\nlast=1\r\n"},
        {"lines of every length, line feeds only", "[S]\n" + feedsOnly + "[T]\nlast=1\n", nullptr,
         "[S]\r\n" + lengthsSaved + "[T]\r\nlast=1\r\n"},
        {"lines of every length, either line end", "[S]\n" + mixed + "[T]\r\nlast=1", nullptr,
         "[S]\r\n" + lengthsSaved + "[T]\r\nlast=1\r\n"},
        {"changed, added and deleted lines",
         "[S]\r\na=1\r\nb=2\r\nc=3\r\n[T]\r\nd=4\r\n[U]\r\ne=5\r\n",
         [](FP& fp) {
             fp.SetValue(u"S", u"b", u"changed");
             fp.SetValue(u"S", u"new", u"x");
             fp.DeleteKey(u"T", u"d");
             fp.SetValue(u"T", u"f", u"6");
             fp.DeleteSection(u"U");
             fp.SetValue(u"V", u"g", u"7");
         },
         "[S]\r\na=1\r\nb=changed\r\nc=3\r\nnew=x\r\n[T]\r\nf=6\r\n[V]\r\ng=7\r\n"},
        {"the first and last lines changed", "[S]\r\na=1\r\nb=2\r\n[T]\r\nc=3\r\n",
         [](FP& fp) {
             fp.RenameSection(u"S", u"R");
             fp.SetValue(u"T", u"c", u"4");
         },
         "[R]\r\na=1\r\nb=2\r\n[T]\r\nc=4\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteHostFile(device.Fs() / "saved.ini", c.file);
        auto fp = Loaded(u"\\saved.ini");
        if (c.change) c.change(*fp);
        ASSERT_TRUE(fp->SaveFile());
        EXPECT_EQ(ReadHostFile(device.Fs() / "saved.ini"), c.saved);
    }
}

// The 8-bit reader's counts of lines and of lines that begin with "[", and
// its finding of a code page byte or a NUL, at every place of the units it
// looks at at once and across the blocks it reads.
TEST_F(IniFileTest, AnEightBitFileIsCountedAndSearchedWhereverItsBytesStand) {
    std::string text;
    size_t feeds = 0, brackets = 0;
    for (int n = 0; text.size() < 40000; ++n) {
        bool header = n % 3 == 0;
        text += (header ? "[S" : "k=") + std::string(static_cast<size_t>(n % 37), 'x') +
                (header ? "]" : "") + "\n";
        ++feeds;
        brackets += header;
    }
    // A "[" that follows no line feed is not counted.
    text += "a=[b\n";
    ++feeds;
    WriteHostFile(device.Fs() / "counted.ini", text);
    BOOL unicode = FALSE;
    IniTextCounts counts;
    CString read = ReadTextFile(u"\\counted.ini", &unicode, nullptr, nullptr, &counts);
    ASSERT_TRUE(counts.known);
    EXPECT_EQ(counts.lines, feeds + 1);
    EXPECT_EQ(counts.brackets, brackets);
    EXPECT_EQ(read.GetLength(), static_cast<int>(text.size()) - 1);

    for (size_t at : {size_t(0), size_t(5), size_t(15), size_t(16), size_t(31), size_t(16383),
                      size_t(16384), size_t(16390), size_t(39990)}) {
        SCOPED_TRACE(at);
        for (char byte : {'\xe9', '\0'}) {
            std::string changed = "[S]\n" + text;
            changed[at + 4] = byte;
            WriteHostFile(device.Fs() / "counted.ini", changed);
            BOOL cut = FALSE;
            read = ReadTextFile(u"\\counted.ini", &unicode, nullptr, &cut);
            if (byte == '\0') {
                EXPECT_LE(read.GetLength(), static_cast<int>(at) + 4);
            } else {
                ASSERT_GT(read.GetLength(), static_cast<int>(at) + 4);
                EXPECT_EQ(read[static_cast<int>(at) + 4], u'\u00e9');
            }
        }
    }
}

// A line's text is a view of the file's text or a block of its own; either
// stays itself through moves of its item and replacement, and an own text
// ends with its terminator as a kept one does.
TEST(IniText, KeptAndOwnTextsSurviveMovesAndReplacement) {
    const std::u16string file(u"[S]\0k=v\0", 8);
    CIniItemArray items;
    items.Add(kIniSection, CIniText::Kept(std::u16string_view(file).substr(0, 3)));
    items.Add(kIniKey, CIniText(CString(u"own=text")));
    items.Add(kIniKey, CIniText(CString()));
    items.Add(kIniKey, CIniText::Kept(std::u16string_view(file).substr(4, 3)));
    // More items than the block had room for: the first ones moved.
    for (int i = 0; i < 20; ++i)
        items.Add(kIniKey, CIniText(CString(u"x=1")));
    struct Case {
        int index;
        std::u16string_view text;
        bool kept;
    } cases[] = {{0, u"[S]", true}, {1, u"own=text", false}, {2, u"", false}, {3, u"k=v", true}};
    for (const Case& c : cases) {
        const CIniItem* item = items.GetAt(c.index);
        ASSERT_NE(item, nullptr) << c.index;
        EXPECT_EQ(item->text.str(), c.text) << c.index;
        EXPECT_EQ(item->text.GetLength(), static_cast<int>(c.text.size())) << c.index;
        EXPECT_EQ(item->text.IsEmpty(), c.text.empty()) << c.index;
        EXPECT_EQ(item->text.str().data()[c.text.size()], u'\0') << c.index;
        EXPECT_EQ(item->text.str().data() == file.data() + (c.index == 0 ? 0 : 4), c.kept)
            << c.index;
        EXPECT_EQ(item->type, c.index == 0 ? kIniSection : kIniKey) << c.index;
    }
    // An own text replaced by another, by a kept one and by a moved one.
    CIniItem* own = items.GetAt(1);
    own->text = CString(u"own=longer text");
    EXPECT_EQ(own->text.str(), u"own=longer text");
    own->text = CIniText::Kept(std::u16string_view(file).substr(4, 3));
    EXPECT_EQ(own->text.str().data(), file.data() + 4);
    own->text = std::move(items.GetAt(4)->text);
    EXPECT_EQ(own->text.str(), u"x=1");
    EXPECT_TRUE(items.GetAt(4)->text.IsEmpty());
    items.RemoveAt(0);
    EXPECT_EQ(items.GetAt(0)->text.str(), u"x=1");
    EXPECT_EQ(items.GetCount(), 23);
}

TEST_F(IniFileTest, LineBreaksInNamesAndValuesAreRefused) {
    const std::string saved = "[S]\r\nk=v\r\n";
    struct Case {
        LPCWSTR section, key, value;
    };
    for (LPCWSTR cut : {u"\r", u"\n", u"\r\n"}) {
        std::u16string odd = std::u16string(u"a") + cut + u"B=]";
        for (const Case& c : {Case{odd.c_str(), u"k", u"v"}, Case{u"S", odd.c_str(), u"v"},
                              Case{u"S", u"k", odd.c_str()}, Case{u"New", u"k", odd.c_str()}}) {
            SCOPED_TRACE(
                Narrow(CString(std::u16string(c.section) + u"|" + c.key + u"|" + c.value)));
            auto fp = std::make_unique<FP>();
            fp->m_strPath = u"\\lb.ini";
            ASSERT_TRUE(fp->SetValue(u"S", u"k", u"v"));
            ASSERT_TRUE(fp->SaveFile());
            SetLastError(0);
            EXPECT_FALSE(fp->SetValue(c.section, c.key, c.value));
            EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
            EXPECT_FALSE(fp->RenameSection(u"S", odd.c_str()));
            ASSERT_TRUE(fp->SaveFile());
            EXPECT_EQ(ReadHostFile(device.Fs() / "lb.ini"), saved);

            EXPECT_FALSE(Ini::Set(c.section, c.key, c.value, u"\\lb.ini"));
            EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
            EXPECT_EQ(ReadHostFile(device.Fs() / "lb.ini"), saved);
        }
    }
    EXPECT_TRUE(log.Has("Ini::Set: Error 87 writing \"\\lb.ini\": a line break"));
    // Plain texts, and a value with other control characters, are written.
    EXPECT_TRUE(Ini::Set(u"S", u"k", u"a\tb", u"\\lb.ini"));
    EXPECT_TRUE(Ini::Set(u"T", u"x", u"y", u"\\lb.ini"));
    EXPECT_EQ(ReadHostFile(device.Fs() / "lb.ini"), "[S]\r\nk=a\tb\r\n[T]\r\nx=y\r\n");
}

TEST_F(IniFileTest, NameListsAreProfileStyleAndCutToFit) {
    FP fp;
    fp.SetValue(u"Alpha", u"k", u"1");
    fp.SetValue(u"Beta", u"k", u"1");
    WCHAR buffer[16];
    int n = fp.GetSectionNames(buffer, 16);
    EXPECT_EQ(n, 11);
    EXPECT_EQ(std::u16string(buffer, 12), std::u16string(u"Alpha\0Beta\0\0", 12));
    n = fp.GetSectionNames(buffer, 9);
    EXPECT_EQ(n, 8);
    EXPECT_EQ(std::u16string(buffer, 9), std::u16string(u"Alpha\0B\0\0", 9));
    EXPECT_EQ(fp.GetSectionNames(buffer, 1), 0);
    EXPECT_EQ(buffer[0], 0);
}

TEST_F(IniFileTest, EncodingIsKeptOnSave) {
    WriteHostFile(device.Fs() / "w.ini", Utf16Le(u"[S]\r\nname=\u00e9\u4e2d\r\n"));
    WriteHostFile(device.Fs() / "n.ini", "[S]\nname=\xe9\n");
    for (const char16_t* path : {u"\\w.ini", u"\\n.ini"}) {
        auto fp = Loaded(path);
        ASSERT_EQ(fp->GetCount(), 1);
        fp->SetValue(u"S", u"more", u"x");
        ASSERT_TRUE(fp->SaveFile());
    }
    EXPECT_EQ(ReadHostFile(device.Fs() / "w.ini"),
              Utf16Le(u"[S]\r\nname=\u00e9\u4e2d\r\nmore=x\r\n"));
    EXPECT_EQ(ReadHostFile(device.Fs() / "n.ini"), "[S]\r\nname=\xe9\r\nmore=x\r\n");
}

TEST_F(IniFileTest, MalformedTextLoadsWhatItCan) {
    // A UTF-16 file of odd length, a NUL inside and an overlong line.
    std::string odd = Utf16Le(u"[S]\r\na=1\r\n") + "x";
    WriteHostFile(device.Fs() / "odd.ini", odd);
    auto fp = Loaded(u"\\odd.ini");
    CString value;
    EXPECT_GE(fp->FindKey(fp->GetLines(0), u"a", &value), 0);
    EXPECT_EQ(Narrow(value), "1");

    WriteHostFile(device.Fs() / "long.ini", "[S]\nk=" + std::string(100000, 'v') + "\nz=1\n");
    auto big = Loaded(u"\\long.ini");
    EXPECT_GE(big->FindKey(big->GetLines(0), u"z", nullptr), 0);

    auto none = Loaded(u"\\missing.ini");
    EXPECT_EQ(none->GetCount(), 0);
    EXPECT_FALSE(none->m_bReadError);
}

TEST_F(IniFileTest, CodePageBytesAndNulsAreFoundAnywhereInALargeFile) {
    // A long first line puts the byte far past the start of the text.
    const std::string head = "[S]\nfill=" + std::string(40000, 'f') + "\n";
    struct Case {
        const char* name;
        std::string tail;
        const char* value; // of "k"
        BOOL cut;
    } cases[] = {
        {"code page bytes", "k=caf\xe9\x80\n", "caf\xc3\xa9\xe2\x82\xac", FALSE},
        {"NUL with text after it", std::string("k=ab\0[T]\nz=1\n", 13), "ab", TRUE},
        {"NUL and blanks only", std::string("k=ab\0\r\n \0", 9), "ab", FALSE},
    };
    for (const Case& c : cases) {
        WriteHostFile(device.Fs() / "big.ini", head + c.tail);
        auto fp = Loaded(u"\\big.ini");
        CString value;
        EXPECT_GE(fp->FindKey(fp->GetLines(0), u"k", &value), 0) << c.name;
        EXPECT_EQ(ce::Utf16ToUtf8(value.str()), c.value) << c.name;
        EXPECT_EQ(fp->m_bReadInPart, c.cut) << c.name;
        EXPECT_EQ(fp->GetCount(), 1) << c.name;
    }
    // The code page text is written back as the bytes it was read from.
    WriteHostFile(device.Fs() / "big.ini", head + "k=caf\xe9\x80\n");
    auto fp = Loaded(u"\\big.ini");
    fp->SetValue(u"S", u"more", u"x");
    ASSERT_TRUE(fp->SaveFile());
    std::string crlf = head;
    crlf.replace(crlf.find('\n'), 1, "\r\n");
    crlf.replace(crlf.rfind('\n'), 1, "\r\n");
    EXPECT_EQ(ReadHostFile(device.Fs() / "big.ini"), crlf + "k=caf\xe9\x80\r\nmore=x\r\n");
}

TEST(IniSafeMode, DecidedByFolderAndName) {
    ce::testing::FreshDevice device;
    ce::ProfileSet("Volumes", "List", "\\Storage Card");
    std::filesystem::create_directories(device.Fs() / "IPSM");
    std::filesystem::create_directories(device.Fs() / "Windows");
    std::filesystem::create_directories(device.Fs() / "Storage Card");
    struct Case {
        const char16_t* path;
        bool safe;
    } cases[] = {
        {u"\\Storage Card\\zda.ini", true},
        {u"\\Storage Card\\ZDA.INI", true},
        {u"\\Storage Card\\Remote Tidewarden.log", true},
        {u"\\Storage Card\\other.ini", false},
        {u"\\IPSM\\zda.ini", false},
        {u"\\Absent\\zda.ini", true},
        {u"\\zda.ini", true},
        {u"zda.ini", true},
        {u"\\Windows\\zda.ini", false},
        {u"\\Absent\\Windows\\zda.ini", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FP::IsSafeModeFile(c.path) != 0, c.safe) << ce::Utf16ToUtf8(c.path);
    EXPECT_EQ(Narrow(FP::GetBackupPath(u"\\Storage Card\\zda.ini")),
              "\\ZdaInfo\\BAK_Storage Card_zda.ini");
}

} // namespace
