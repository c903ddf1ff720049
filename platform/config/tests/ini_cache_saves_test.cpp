// What the INI cache spares: held saves written at once, and the items of a
// copied file taken over instead of parsed again.
#include "platform/config/ini_cache.h"
#include "platform/testing/ini.h"
#include "platform/testing/ini_save_counter.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using namespace ini_testing;

namespace {

std::string Value(LPCWSTR section, LPCWSTR key, LPCWSTR path) {
    WCHAR buffer[64];
    Ini::Get(section, key, u"-", buffer, 64, path);
    return ce::Utf16ToUtf8(buffer);
}

class IniCacheSavesTest : public ::testing::Test {
  protected:
    ce::testing::FreshDevice device{"1000"};
    LogCapture log;
};

// One run of changes, each followed by a read, from the same start.
struct RunSeen {
    std::vector<std::string> lines;
    std::string bytes;
    int saves = 0;
    std::string beforeSave; // the file when the last change was made
};

TEST_F(IniCacheSavesTest, HeldSavesWriteOnceWhatTheSavesOneByOneWrite) {
    const char16_t* path = u"\\Dir\\h.ini";
    const std::filesystem::path host = device.Fs() / "Dir" / "h.ini";
    const std::string start = "[S]\r\na=1\r\nc=3\r\n[T]\r\nx=y\r\n";
    auto run = [&](bool hold) {
        WriteHostFile(host, start);
        Ini::RemoveProfile(path, FALSE);
        EXPECT_EQ(Value(u"S", u"a", path), "1");
        log.Clear();
        RunSeen r;
        SaveCounter counter;
        {
            std::unique_ptr<IniHeldSaves> held(hold ? new IniHeldSaves(path) : nullptr);
            struct Change {
                const char16_t *section, *key, *value;
            } changes[] = {{u"S", u"b", u"2"},     {u"S", u"a", u"one"}, {u"S", u"c", nullptr},
                           {u"U", u"new", u"sec"}, {u"S", u"a", u"one"}, {u"T", nullptr, nullptr}};
            for (const Change& c : changes) {
                EXPECT_TRUE(Ini::Set(c.section, c.key, c.value, path));
                r.lines.push_back(Value(u"S", u"a", path) + Value(u"S", u"b", path) +
                                  Value(u"S", u"c", path) + Value(u"U", u"new", path) +
                                  Value(u"T", u"x", path));
            }
            r.beforeSave = ReadHostFile(host);
            if (held) {
                EXPECT_TRUE(held->Save());
            }
        }
        r.saves = counter.Saves();
        for (const std::string& line : log.Lines())
            r.lines.push_back(line);
        r.bytes = ReadHostFile(host);
        // A fresh read of the file gives what the cache gave.
        Ini::RemoveProfile(path, FALSE);
        r.lines.push_back(Value(u"S", u"a", path) + Value(u"U", u"new", path));
        return r;
    };
    RunSeen one = run(false);
    RunSeen held = run(true);
    EXPECT_EQ(one.saves, 5); // the repeated value saves nothing
    EXPECT_EQ(held.saves, 1);
    EXPECT_EQ(held.beforeSave, start);
    EXPECT_EQ(held.bytes, one.bytes);
    EXPECT_EQ(held.bytes, "[S]\r\na=one\r\nb=2\r\n[U]\r\nnew=sec\r\n");
    EXPECT_EQ(held.lines, one.lines);
    EXPECT_EQ(log.Count("Reload profile"), 5);
}

TEST_F(IniCacheSavesTest, HeldSavesSaveAtOnceWhatWouldNotReadBack) {
    const char16_t* path = u"\\Dir\\r.ini";
    WriteHostFile(device.Fs() / "Dir" / "r.ini", "[S]\r\na=1\r\n");
    EXPECT_EQ(Value(u"S", u"a", path), "1");
    SaveCounter counter;
    IniHeldSaves held(path);
    EXPECT_TRUE(Ini::Set(u"S", u"b", u"2", path));
    EXPECT_EQ(counter.Saves(), 0);
    // Read back, the line would lose its trailing blank: saved now, with
    // what was held before it.
    EXPECT_TRUE(Ini::Set(u"S", u"c", u"3 ", path));
    EXPECT_EQ(counter.Saves(), 1);
    EXPECT_EQ(ReadHostFile(device.Fs() / "Dir" / "r.ini"), "[S]\r\na=1\r\nb=2\r\nc=3 \r\n");
    // The next change reads the file again, and is held again.
    EXPECT_TRUE(Ini::Set(u"S", u"d", u"4", path));
    EXPECT_EQ(counter.Saves(), 1);
    EXPECT_EQ(Value(u"S", u"c", path), "3");
    EXPECT_TRUE(held.Save());
    EXPECT_EQ(counter.Saves(), 2);
    EXPECT_EQ(ReadHostFile(device.Fs() / "Dir" / "r.ini"), "[S]\r\na=1\r\nb=2\r\nc=3\r\nd=4\r\n");
    EXPECT_EQ(log.Count("Reload profile"), 3); // as when each change was saved
}

TEST_F(IniCacheSavesTest, ACopyTakesTheCachedItemsOfItsSourceOnlyWhenTheyAreWhatItReads) {
    const std::filesystem::path source = device.Fs() / "A" / "src.ini";
    const std::filesystem::path copy = device.Fs() / "B" / "copy.ini";
    std::filesystem::create_directories(copy.parent_path());
    struct Case {
        const char* what;
        std::string text;
        bool changeSource; // after the source was read
        bool takes;
    } cases[] = {
        {"read quietly", "[S]\r\nk=v\r\n; note\r\n", false, true},
        {"an invalid line", "[S]\r\nk=v\r\nword\r\n", false, false},
        {"the source changed since", "[S]\r\nk=v\r\n", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteHostFile(source, c.text);
        Ini::RemoveProfile(u"\\A\\src.ini", FALSE);
        Ini::RemoveProfile(u"\\B\\copy.ini", FALSE);
        EXPECT_EQ(Value(u"S", u"k", u"\\A\\src.ini"), "v");
        if (c.changeSource) WriteHostFile(source, "[S]\r\nk=w\r\n");
        ASSERT_TRUE(CopyFile(u"\\A\\src.ini", u"\\B\\copy.ini", FALSE));
        log.Clear();
        EXPECT_EQ(Ini::TakeCopiedItems(u"\\A\\src.ini", u"\\B\\copy.ini") != FALSE, c.takes);
        // Same size and time, other text: a current profile does not read it.
        auto time = std::filesystem::last_write_time(copy);
        std::string text = ReadHostFile(copy);
        WriteHostFile(copy, std::string(text).replace(text.find("k="), 3, "k=x"));
        std::filesystem::last_write_time(copy, time);
        EXPECT_EQ(Value(u"S", u"k", u"\\B\\copy.ini"), c.takes ? "v" : "x");
        EXPECT_EQ(log.Has("Invalid line [word]"), !c.takes && !c.changeSource);
        EXPECT_EQ(Value(u"S", u"k", u"\\A\\src.ini"), c.changeSource ? "w" : "v");
        EXPECT_FALSE(log.Has("Reload profile \"\\B"));
    }
    // A safe-mode copy is read: its load may mend it.
    WriteHostFile(source, "[S]\r\nk=v\r\n");
    EXPECT_EQ(Value(u"S", u"k", u"\\A\\src.ini"), "v");
    ASSERT_TRUE(CopyFile(u"\\A\\src.ini", u"\\zda.ini", FALSE));
    EXPECT_FALSE(Ini::TakeCopiedItems(u"\\A\\src.ini", u"\\zda.ini"));
}

} // namespace
