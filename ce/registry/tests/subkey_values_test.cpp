// CeRegEnumSubKeyValues: every value one level down, in the order the walks
// by index give, with names and data as stored; what a call sees is what the
// store held when it ran.
#include "ce/ce.h"
#include "ce/testing/fresh_device.h"
#include "ce/registry/tests/test_util.h"

#include <gtest/gtest.h>
#include <string>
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

} // namespace
