// CeRegEnumSubKeyValues: every value one level down, in the order the walks
// by index give (CeRegEnumSubKeyValuesAnyOrder: the same values in any
// order), with names and data as stored; what a call sees is what the store
// held when it ran.
#include "ce/ce.h"
#include "ce/testing/fresh_device.h"
#include "ce/registry/tests/test_util.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <tuple>
#include <vector>

using namespace regtest;

namespace {

struct Seen {
    std::u16string subKey, name;
    DWORD type = 0;
    std::vector<BYTE> data;
    bool operator==(const Seen& o) const {
        return subKey == o.subKey && name == o.name && type == o.type && data == o.data;
    }
};

void PrintTo(const Seen& s, std::ostream* out) {
    *out << ce::Utf16ToUtf8(s.subKey) << "/" << ce::Utf16ToUtf8(s.name) << " type " << s.type
         << ", " << s.data.size() << " bytes";
}

struct Visits {
    std::vector<Seen> seen;
    size_t stopAfter = SIZE_MAX;
};

BOOL Record(void* context, LPCWSTR subKey, DWORD subKeyChars, LPCWSTR name, DWORD nameChars,
            DWORD type, const BYTE* data, DWORD bytes) {
    auto* visits = static_cast<Visits*>(context);
    visits->seen.push_back(Seen{std::u16string(subKey, subKeyChars),
                                std::u16string(name, nameChars), type,
                                std::vector<BYTE>(data, data + bytes)});
    return visits->seen.size() < visits->stopAfter;
}

std::vector<BYTE> Sz(std::u16string text) {
    const BYTE* p = reinterpret_cast<const BYTE*>(text.c_str());
    return std::vector<BYTE>(p, p + (text.size() + 1) * 2);
}

class SubKeyValues : public ::testing::Test {
  protected:
    ce::testing::FreshDevice device;
};

TEST_F(SubKeyValues, EveryValueOneLevelDownInWalkOrder) {
    HKEY top = Create(HKEY_LOCAL_MACHINE, u"Top");
    ASSERT_TRUE(top);
    ASSERT_EQ(SetSz(top, u"Own", u"not below"), ERROR_SUCCESS);
    HKEY b = Create(top, u"Beta");
    HKEY a = Create(top, u"alpha");
    HKEY empty = Create(top, u"Empty");
    HKEY deep = Create(a, u"Deep");
    ASSERT_TRUE(b && a && empty && deep);
    ASSERT_EQ(SetSz(b, u"Z", u"last made first"), ERROR_SUCCESS);
    ASSERT_EQ(SetDword(b, u"a", 7), ERROR_SUCCESS);
    ASSERT_EQ(SetSz(a, u"Name", u"text"), ERROR_SUCCESS);
    ASSERT_EQ(SetSz(deep, u"Below", u"two levels down"), ERROR_SUCCESS);
    // Data with a NUL inside, and data of no bytes.
    const WCHAR inner[] = u"x\0y";
    ASSERT_EQ(RegSetValueEx(a, u"Bin", 0, REG_BINARY, reinterpret_cast<const BYTE*>(inner),
                            sizeof(inner)),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueEx(a, u"None", 0, REG_BINARY, nullptr, 0), ERROR_SUCCESS);
    // Overwritten under another spelling: the first spelling and place stay.
    ASSERT_EQ(SetSz(b, u"z", u"again"), ERROR_SUCCESS);

    Visits visits;
    ASSERT_EQ(CeRegEnumSubKeyValues(top, &Record, &visits), ERROR_SUCCESS);
    DWORD seven = 7;
    const BYTE* sevenBytes = reinterpret_cast<const BYTE*>(&seven);
    std::vector<Seen> expected = {
        {u"Beta", u"Z", REG_SZ, Sz(u"again")},
        {u"Beta", u"a", REG_DWORD, std::vector<BYTE>(sevenBytes, sevenBytes + 4)},
        {u"alpha", u"Name", REG_SZ, Sz(u"text")},
        {u"alpha", u"Bin", REG_BINARY,
         std::vector<BYTE>(reinterpret_cast<const BYTE*>(inner),
                           reinterpret_cast<const BYTE*>(inner) + sizeof(inner))},
        {u"alpha", u"None", REG_BINARY, {}},
    };
    EXPECT_EQ(visits.seen, expected);

    // The walk ends when the visit asks, and after a change sees it.
    Visits first;
    first.stopAfter = 2;
    ASSERT_EQ(CeRegEnumSubKeyValues(top, &Record, &first), ERROR_SUCCESS);
    EXPECT_EQ(first.seen.size(), 2u);
    ASSERT_EQ(RegDeleteKey(top, u"Beta"), ERROR_SUCCESS);
    Visits after;
    ASSERT_EQ(CeRegEnumSubKeyValues(top, &Record, &after), ERROR_SUCCESS);
    EXPECT_EQ(after.seen, std::vector<Seen>(expected.begin() + 2, expected.end()));

    Visits none;
    EXPECT_EQ(CeRegEnumSubKeyValues(empty, &Record, &none), ERROR_SUCCESS);
    EXPECT_TRUE(none.seen.empty());
    EXPECT_EQ(CeRegEnumSubKeyValues(b, &Record, &none), ERROR_KEY_DELETED);
    EXPECT_EQ(CeRegEnumSubKeyValues(top, nullptr, &none), ERROR_INVALID_PARAMETER);
    for (HKEY k : {top, b, a, empty, deep})
        RegCloseKey(k);
    EXPECT_EQ(CeRegEnumSubKeyValues(top, &Record, &none), ERROR_INVALID_HANDLE);
}

// The same values, read one subkey and one value at a time by index.
std::vector<Seen> WalkByIndex(HKEY top) {
    std::vector<Seen> seen;
    for (const std::u16string& subKey : SubKeys(top)) {
        HKEY key = nullptr;
        if (Open(top, subKey.c_str(), &key) != ERROR_SUCCESS) continue;
        for (DWORD index = 0;; ++index) {
            WCHAR name[64];
            DWORD chars = 64, type = 0, bytes = 256;
            BYTE data[256];
            if (RegEnumValue(key, index, name, &chars, nullptr, &type, data, &bytes) !=
                ERROR_SUCCESS)
                break;
            seen.push_back(Seen{subKey, std::u16string(name, chars), type,
                                std::vector<BYTE>(data, data + bytes)});
        }
        RegCloseKey(key);
    }
    return seen;
}

std::u16string Numbered(const char16_t* prefix, int n) {
    std::u16string text(prefix);
    for (char c : std::to_string(n))
        text += static_cast<char16_t>(c);
    return text;
}

// Sets a value on each of count new keys below parent.
void KeysWithValues(HKEY parent, const char16_t* prefix, int count) {
    for (int i = 0; i < count; ++i) {
        HKEY key = Create(parent, Numbered(prefix, i).c_str());
        ASSERT_TRUE(key);
        ASSERT_EQ(SetDword(key, u"V", static_cast<DWORD>(i)), ERROR_SUCCESS);
        RegCloseKey(key);
    }
}

// Stores whose values lie in the table in another order than the walk's,
// among many values of other keys, before or after them: every shape gives
// the walk by index's values in its order.
TEST_F(SubKeyValues, AnyLayoutOfTheTableGivesTheWalkOrder) {
    struct Case {
        const char* what;
        int othersBefore, subKeys, below, bare, othersAfter;
    } cases[] = {
        {"subkeys' values made last first, little else", 0, 60, 0, 0, 0},
        {"runs of values of keys one level further down", 0, 6, 40, 0, 0},
        {"far more values of other keys before", 2000, 6, 40, 0, 0},
        {"far more values of other keys after", 0, 60, 3, 0, 2000},
        {"many subkeys without values, more values of other keys", 0, 6, 0, 400, 700},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ce::testing::FreshDevice fresh;
        // One commit for the whole store.
        ASSERT_EQ(CeRegBeginBatch(), ERROR_SUCCESS);
        HKEY others = Create(HKEY_LOCAL_MACHINE, u"Others");
        HKEY top = Create(HKEY_LOCAL_MACHINE, u"Top");
        ASSERT_TRUE(others && top);
        KeysWithValues(others, u"Before", c.othersBefore);
        std::vector<HKEY> subKeys;
        for (int i = 0; i < c.subKeys; ++i) {
            subKeys.push_back(Create(top, Numbered(u"Sub", i).c_str()));
            ASSERT_TRUE(subKeys.back());
            // Keys below a subkey, made between two subkeys: their values
            // lie among the subkeys' own.
            KeysWithValues(subKeys.back(), u"Below", c.below);
        }
        for (int i = 0; i < c.bare; ++i) {
            HKEY bare = Create(top, Numbered(u"Bare", i).c_str());
            ASSERT_TRUE(bare);
            RegCloseKey(bare);
        }
        // Values made in reverse order of their subkeys, and one more of
        // the first subkey after all of them.
        for (int i = c.subKeys - 1; i >= 0; --i)
            ASSERT_EQ(SetSz(subKeys[i], u"Text", Numbered(u"text ", i)), ERROR_SUCCESS);
        ASSERT_EQ(SetDword(subKeys[0], u"Last", 1), ERROR_SUCCESS);
        KeysWithValues(others, u"After", c.othersAfter);
        ASSERT_EQ(CeRegEndBatch(), ERROR_SUCCESS);

        Visits visits;
        ASSERT_EQ(CeRegEnumSubKeyValues(top, &Record, &visits), ERROR_SUCCESS);
        std::vector<Seen> expected = WalkByIndex(top);
        EXPECT_EQ(expected.size(), static_cast<size_t>(c.subKeys + 1));
        EXPECT_EQ(visits.seen, expected);
        // A walk ended early has seen the start of the same order.
        Visits three;
        three.stopAfter = 3;
        ASSERT_EQ(CeRegEnumSubKeyValues(top, &Record, &three), ERROR_SUCCESS);
        EXPECT_EQ(three.seen, std::vector<Seen>(expected.begin(), expected.begin() + 3));
        // In any order: the same values, each once, with their own subkey's
        // name; and a walk ended early has seen as many as it asked for.
        Visits any;
        ASSERT_EQ(CeRegEnumSubKeyValuesAnyOrder(top, &Record, &any), ERROR_SUCCESS);
        auto byNames = [](const Seen& x, const Seen& y) {
            return std::tie(x.subKey, x.name) < std::tie(y.subKey, y.name);
        };
        std::sort(any.seen.begin(), any.seen.end(), byNames);
        std::sort(expected.begin(), expected.end(), byNames);
        EXPECT_EQ(any.seen, expected);
        Visits anyThree;
        anyThree.stopAfter = 3;
        ASSERT_EQ(CeRegEnumSubKeyValuesAnyOrder(top, &Record, &anyThree), ERROR_SUCCESS);
        EXPECT_EQ(anyThree.seen.size(), 3u);
        for (HKEY k : subKeys)
            RegCloseKey(k);
        RegCloseKey(top);
        RegCloseKey(others);
    }
}

} // namespace
