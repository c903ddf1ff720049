// A batch of registry writes: the thread that opened it sees its writes at
// once, other processes see none of them until the batch ends, then all.
#include "ce/ce.h"
#include "ce/testing/fresh_device.h"
#include "ce/registry/tests/test_util.h"

#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace regtest;

namespace {

constexpr DWORD kSections = 50;

std::u16string Section(DWORD i) {
    return u"Batch\\S" + ce::Utf8ToUtf16(std::to_string(i));
}

// How many of the batch's sections hold their value, as this process sees it.
DWORD SectionsPresent() {
    DWORD present = 0;
    for (DWORD i = 0; i < kSections; ++i) {
        HKEY k = nullptr;
        if (Open(HKEY_LOCAL_MACHINE, Section(i).c_str(), &k) != ERROR_SUCCESS) continue;
        DWORD value = 0, bytes = sizeof value, type = 0;
        if (RegQueryValueEx(k, u"N", nullptr, &type, reinterpret_cast<BYTE*>(&value), &bytes) ==
                ERROR_SUCCESS &&
            type == REG_DWORD && value == i)
            ++present;
        RegCloseKey(k);
    }
    return present;
}

// The count another process sees, with writes of its own that must not wait
// for the batch's commit to be lost or joined into it.
DWORD SectionsPresentInChild() {
    pid_t child = ::fork();
    if (child == 0) ::_exit(static_cast<int>(SectionsPresent()));
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return ~0u;
    return static_cast<DWORD>(WEXITSTATUS(status));
}

TEST(RegistryBatch, OtherProcessesSeeTheWritesOnlyWhenItEnds) {
    ce::testing::FreshDevice device;
    RegCloseKey(Create(HKEY_LOCAL_MACHINE, u"Software"));
    ASSERT_EQ(CeRegBeginBatch(), ERROR_SUCCESS);
    for (DWORD i = 0; i < kSections; ++i) {
        HKEY k = Create(HKEY_LOCAL_MACHINE, Section(i).c_str());
        ASSERT_NE(k, nullptr);
        ASSERT_EQ(SetDword(k, u"N", i), ERROR_SUCCESS);
        RegCloseKey(k);
    }
    // A nested batch ends without committing the outer one.
    ASSERT_EQ(CeRegBeginBatch(), ERROR_SUCCESS);
    ASSERT_EQ(CeRegEndBatch(), ERROR_SUCCESS);
    EXPECT_EQ(SectionsPresent(), kSections);
    EXPECT_EQ(SectionsPresentInChild(), 0u);
    ASSERT_EQ(CeRegEndBatch(), ERROR_SUCCESS);
    EXPECT_EQ(SectionsPresentInChild(), kSections);
    EXPECT_EQ(SectionsPresent(), kSections);
}

// A call that fails inside the batch changes nothing and leaves the others
// of the batch in place; outside a batch each write is seen at once.
TEST(RegistryBatch, AFailedCallKeepsTheRestAndSingleWritesStayImmediate) {
    ce::testing::FreshDevice device;
    HKEY gone = Create(HKEY_LOCAL_MACHINE, u"Gone");
    ASSERT_NE(gone, nullptr);
    ASSERT_EQ(CeRegBeginBatch(), ERROR_SUCCESS);
    HKEY first = Create(HKEY_LOCAL_MACHINE, Section(0).c_str());
    ASSERT_EQ(SetDword(first, u"N", 0), ERROR_SUCCESS);
    ASSERT_EQ(RegDeleteKey(HKEY_LOCAL_MACHINE, u"Gone"), ERROR_SUCCESS);
    EXPECT_EQ(SetDword(gone, u"N", 1), ERROR_KEY_DELETED);
    HKEY second = Create(HKEY_LOCAL_MACHINE, Section(1).c_str());
    ASSERT_EQ(SetDword(second, u"N", 1), ERROR_SUCCESS);
    ASSERT_EQ(CeRegEndBatch(), ERROR_SUCCESS);
    EXPECT_EQ(SectionsPresentInChild(), 2u);
    HKEY check = nullptr;
    EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, u"Gone", &check), ERROR_FILE_NOT_FOUND);

    ASSERT_EQ(SetDword(second, u"N", 7), ERROR_SUCCESS);
    EXPECT_EQ(SectionsPresentInChild(), 1u);
    for (HKEY k : {gone, first, second})
        RegCloseKey(k);
    EXPECT_EQ(CeRegEndBatch(), ERROR_INVALID_PARAMETER);
}

// Every key below root with its values (type and data), in enumeration order.
void DumpInto(HKEY key, const std::u16string& path, std::vector<std::u16string>& out) {
    out.push_back(u"[" + path + u"]");
    WCHAR name[260];
    BYTE data[512];
    for (DWORD i = 0;; ++i) {
        DWORD chars = 260, bytes = sizeof data, type = 0;
        if (RegEnumValue(key, i, name, &chars, nullptr, &type, data, &bytes) != ERROR_SUCCESS)
            break;
        out.push_back(std::u16string(name, chars) + u"=" + ce::Utf8ToUtf16(std::to_string(type)) +
                      u":" + std::u16string(reinterpret_cast<const char16_t*>(data), bytes / 2));
    }
    for (const std::u16string& child : SubKeys(key)) {
        HKEY k = nullptr;
        if (Open(key, child.c_str(), &k) != ERROR_SUCCESS) continue;
        DumpInto(k, path + u"\\" + child, out);
        RegCloseKey(k);
    }
}

// What each call of a case answered, for the same case run one call at a
// time and in a batch.
struct Answers {
    std::vector<std::u16string> lines;
    void Add(const std::u16string& what, LONG r) {
        lines.push_back(what + u" " + ce::Utf8ToUtf16(std::to_string(r)));
    }
    void Add(const std::u16string& what, const std::vector<std::u16string>& names) {
        std::u16string all = what;
        for (const auto& n : names)
            all += u" " + n;
        lines.push_back(all);
    }
};

std::u16string Queried(HKEY k, const char16_t* name) {
    WCHAR text[64] = {};
    DWORD bytes = sizeof text, type = 0;
    LONG r = RegQueryValueEx(k, name, nullptr, &type, reinterpret_cast<BYTE*>(text), &bytes);
    return r == ERROR_SUCCESS ? std::u16string(text)
                              : u"error " + ce::Utf8ToUtf16(std::to_string(r));
}

struct BatchCase {
    const char* what;
    std::function<void(HKEY old, Answers& a)> calls;
};

// Keys and values that a batch holds back until a statement needs them: the
// registry it leaves, and what each of its calls answers, are those of the
// same calls one at a time (order of creation, first spelling, last data,
// ids that never come back, look-ups of what the batch made and of what it
// deleted or a failed call undid).
TEST(RegistryBatch, LeavesWhatTheSameCallsLeaveOneByOne) {
    const BatchCase cases[] = {
        {"held rows among written ones",
         [](HKEY old, Answers& a) {
             HKEY one = Create(HKEY_LOCAL_MACHINE, u"New\\One");
             HKEY two = Create(one, u"Two");
             a.Add(u"set v", SetSz(two, u"v", u"1"));
             a.Add(u"set w", SetSz(two, u"w", u"2"));
             a.Add(u"set old b", SetSz(old, u"b", u"3"));
             a.Add(u"set V", SetSz(two, u"V", u"4"));
             HKEY three = Create(one, u"three");
             a.Add(u"set x", SetSz(three, u"x", u"5"));
             a.lines.push_back(u"v is " + Queried(two, u"V"));
             a.Add(u"subkeys", SubKeys(one));
             a.Add(u"values", ValueNames(two));
             a.Add(u"set W", SetSz(two, u"W", u"6"));
             a.Add(u"set z", SetSz(two, u"z", u"7"));
             a.Add(u"set Z", SetSz(two, u"Z", u"8"));
             DWORD disposition = 0;
             HKEY again = Create(one, u"TWO", &disposition);
             a.Add(u"disposition", static_cast<LONG>(disposition));
             a.lines.push_back(u"z is " + Queried(again, u"z"));
             HKEY deep = Create(three, u"Four\\Five");
             a.Add(u"set deep", SetSz(deep, u"y", u"9"));
             a.Add(u"set old c", SetSz(old, u"c", u"10"));
             for (HKEY k : {one, two, three, again, deep})
                 RegCloseKey(k);
         }},
        {"deleted and made again",
         [](HKEY, Answers& a) {
             HKEY leaf = Create(HKEY_LOCAL_MACHINE, u"Gone\\Leaf");
             HKEY child = Create(leaf, u"Child");
             a.Add(u"set a", SetSz(child, u"a", u"1"));
             a.Add(u"delete", RegDeleteKey(HKEY_LOCAL_MACHINE, u"Gone"));
             a.Add(u"set deleted", SetSz(child, u"a", u"2"));
             HKEY gone = Create(HKEY_LOCAL_MACHINE, u"Gone");
             HKEY made = Create(gone, u"Leaf");
             a.Add(u"set again", SetSz(made, u"a", u"3"));
             a.lines.push_back(u"old handle " + Queried(leaf, u"a"));
             a.lines.push_back(u"new handle " + Queried(made, u"a"));
             a.Add(u"delete value", RegDeleteValue(made, u"A"));
             a.Add(u"set after delete", SetSz(made, u"b", u"4"));
             a.Add(u"set a again", SetSz(made, u"a", u"5"));
             a.Add(u"values", ValueNames(made));
             for (HKEY k : {leaf, child, gone, made})
                 RegCloseKey(k);
         }},
        {"made below keys that are there",
         [](HKEY old, Answers& a) {
             DWORD disposition = 0;
             HKEY leaf = Create(HKEY_LOCAL_MACHINE, u"Old\\Leaf", &disposition);
             a.Add(u"leaf made", static_cast<LONG>(disposition));
             a.Add(u"set a", SetSz(leaf, u"a", u"1"));
             HKEY deep = Create(old, u"Leaf\\Deep\\Deeper", &disposition);
             a.Add(u"deep made", static_cast<LONG>(disposition));
             a.Add(u"set b", SetSz(deep, u"b", u"2"));
             a.Add(u"delete", RegDeleteKey(HKEY_LOCAL_MACHINE, u"Old\\Leaf"));
             a.Add(u"set deleted", SetSz(leaf, u"a", u"3"));
             HKEY again = Create(HKEY_LOCAL_MACHINE, u"Old\\Leaf", &disposition);
             a.Add(u"again made", static_cast<LONG>(disposition));
             a.Add(u"set c", SetSz(again, u"c", u"4"));
             HKEY same = Create(HKEY_LOCAL_MACHINE, u"OLD\\leaf", &disposition);
             a.Add(u"same made", static_cast<LONG>(disposition));
             a.lines.push_back(u"c is " + Queried(same, u"c"));
             a.Add(u"values", ValueNames(same));
             a.Add(u"subkeys", SubKeys(old));
             for (HKEY k : {leaf, deep, again, same})
                 RegCloseKey(k);
         }},
        {"failed calls between",
         [](HKEY old, Answers& a) {
             HKEY f = Create(HKEY_LOCAL_MACHINE, u"F");
             a.Add(u"set a", SetSz(f, u"a", u"1"));
             a.Add(u"delete missing", RegDeleteKey(HKEY_LOCAL_MACHINE, u"F\\Missing"));
             a.Add(u"delete root", RegDeleteKey(HKEY_LOCAL_MACHINE, u""));
             HKEY g = Create(f, u"G");
             a.Add(u"set b", SetSz(g, u"b", u"2"));
             HKEY h = Create(f, u"G\\H");
             a.Add(u"set c", SetSz(h, u"c", u"3"));
             a.Add(u"set old", SetSz(old, u"a", u"4"));
             a.Add(u"subkeys", SubKeys(f));
             for (HKEY k : {f, g, h})
                 RegCloseKey(k);
         }},
    };
    for (const BatchCase& c : cases) {
        std::vector<std::u16string> registry[2];
        Answers answers[2];
        for (int batched = 0; batched < 2; ++batched) {
            ce::testing::FreshDevice device;
            HKEY old = Create(HKEY_LOCAL_MACHINE, u"Old");
            ASSERT_EQ(SetSz(old, u"a", u"0"), ERROR_SUCCESS);
            if (batched) {
                ASSERT_EQ(CeRegBeginBatch(), ERROR_SUCCESS);
            }
            c.calls(old, answers[batched]);
            answers[batched].Add(u"at the end", SubKeys(HKEY_LOCAL_MACHINE));
            if (batched) {
                ASSERT_EQ(CeRegEndBatch(), ERROR_SUCCESS);
            }
            RegCloseKey(old);
            DumpInto(HKEY_LOCAL_MACHINE, u"HKLM", registry[batched]);
        }
        EXPECT_EQ(answers[1].lines, answers[0].lines) << c.what;
        EXPECT_EQ(registry[1], registry[0]) << c.what;
    }
}

// A batch that leaves many pages in the write-ahead log checkpoints it and
// cuts it to nothing, so that the next process to open the store reads none
// of it again; every write is there for another process.
TEST(RegistryBatch, ALargeBatchLeavesTheLogEmpty) {
    ce::testing::FreshDevice device;
    constexpr DWORD kValues = 400;
    const std::vector<BYTE> data(16384, 0x5A);
    ASSERT_EQ(CeRegBeginBatch(), ERROR_SUCCESS);
    HKEY large = Create(HKEY_LOCAL_MACHINE, u"Large");
    ASSERT_NE(large, nullptr);
    for (DWORD i = 0; i < kValues; ++i) {
        std::u16string name = u"V" + ce::Utf8ToUtf16(std::to_string(i));
        ASSERT_EQ(RegSetValueEx(large, name.c_str(), 0, REG_BINARY, data.data(),
                                static_cast<DWORD>(data.size())),
                  ERROR_SUCCESS);
    }
    ASSERT_EQ(CeRegEndBatch(), ERROR_SUCCESS);
    RegCloseKey(large);
    EXPECT_EQ(std::filesystem::file_size(device.Root() / "registry.db-wal"), 0u);
    pid_t child = ::fork();
    if (child == 0) {
        HKEY k = nullptr;
        DWORD values = 0;
        if (Open(HKEY_LOCAL_MACHINE, u"Large", &k) != ERROR_SUCCESS ||
            RegQueryInfoKey(k, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values,
                            nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            ::_exit(255);
        ::_exit(values == kValues ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

} // namespace
