// The client's small shared pieces: allocation, texts, numbers, prompts,
// the byte queue, the counted tree and wildcards.
#include "ssh/base/byte_queue.h"
#include "ssh/base/event_log.h"
#include "platform/log.h"
#include "ce/testing/fresh_device.h"
#include "ssh/base/fatal.h"
#include "ssh/base/counted_tree.h"
#include "ssh/base/memory.h"
#include "ssh/base/prompt_set.h"
#include "ssh/base/text.h"
#include "ssh/base/wild_match.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

TEST(Allocation, CallocClearsAndSurvivesZeroSizes) {
    void* one = checked_calloc(0, 8);
    ASSERT_NE(one, nullptr);
    std::free(one);
    void* none = checked_calloc(8, 0); // a zero size must not be divided by
    ASSERT_NE(none, nullptr);
    std::free(none);
    // Records rely on a zero start: dirty the heap, then allocate the same size.
    for (int round = 0; round < 4; ++round) {
        auto* dirty = static_cast<unsigned char*>(std::malloc(4096));
        std::memset(dirty, 0xA5, 4096);
        std::free(dirty);
        auto* p = static_cast<unsigned char*>(checked_calloc(512, 8));
        EXPECT_TRUE(std::all_of(p, p + 4096, [](unsigned char c) { return c == 0; }));
        std::free(p);
    }
    auto* r = static_cast<int*>(checked_realloc(nullptr, 4, sizeof(int)));
    r[3] = 7;
    r = static_cast<int*>(checked_realloc(r, 1000, sizeof(int)));
    EXPECT_EQ(r[3], 7);
    std::free(r);
}

// The fatal line goes to the program log; the death tests echo the log to
// standard error, where their matcher reads it.
static void EchoLogToStderr() {
    g_pfnLogObserver = [](LPCWSTR, LPCWSTR text) {
        std::fputs(ce::Utf16ToUtf8(text).c_str(), stderr);
    };
}

TEST(AllocationDeathTest, OverflowingCountEndsWithOutOfMemory) {
    ce::testing::FreshDevice dev;
    EXPECT_EXIT(
        {
            EchoLogToStderr();
            checked_calloc(0x40000000, 4);
        },
        ::testing::ExitedWithCode(1), "Fatal: Out of memory!");
    EXPECT_EXIT(
        {
            EchoLogToStderr();
            checked_realloc(nullptr, 0x80000000u, 1);
        },
        ::testing::ExitedWithCode(1), "Fatal: Out of memory!");
}

TEST(Texts, BuildingAndNumbers) {
    char* s = text_concat("a", "", "bc", "d", nullptr);
    EXPECT_STREQ(s, "abcd");
    std::free(s);
    EXPECT_EQ(text_dup(nullptr), nullptr);
    std::string big(3000, 'x');
    s = text_printf("%s-%d", big.c_str(), 42);
    EXPECT_EQ(std::string(s), big + "-42");
    std::free(s);
    char dec[21];
    u64_to_decimal(0xFFFFFFFFu, 0xFFFFFFFFu, dec);
    EXPECT_STREQ(dec, "18446744073709551615");
    u64_to_decimal(0, 0, dec);
    EXPECT_STREQ(dec, "0");
    u64_to_decimal(1, 0, dec);
    EXPECT_STREQ(dec, "4294967296");

    struct Size {
        const char* text;
        uint32_t value;
    } sizes[] = {{"1G", 1073741824u}, {"16 k", 16384u}, {"5x", 5u}, {"3M", 3145728u}, {"", 0}};
    for (const Size& c : sizes)
        EXPECT_EQ(parse_size_suffix(c.text), c.value) << c.text;

    struct Ctrl {
        const char* text;
        unsigned value;
        int rest; // characters used, -1 for none
    } ctrls[] = {{"^c", 3, 2},       {"^C", 3, 2},   {"^?", 127, 2}, {"^<0x1b>", 27, 7},
                 {"^<033>x", 27, 6}, {"^~", '^', 2}, {"^", 0, -1},   {"x", 0, -1},
                 {"^<12", 0, -1},    {"^!", 0, -1}};
    for (const Ctrl& c : ctrls) {
        const char* rest = nullptr;
        EXPECT_EQ(parse_ctrl_char(c.text, &rest), c.value) << c.text;
        const char* want = c.rest < 0 ? nullptr : c.text + c.rest;
        EXPECT_EQ(rest, want) << c.text;
    }

    char out[5] = {};
    const unsigned char bytes[] = {'M', 'a', 'n'};
    base64_encode_group(bytes, 3, out);
    EXPECT_STREQ(out, "TWFu");
    base64_encode_group(bytes, 2, out);
    EXPECT_STREQ(out, "TWE=");
    base64_encode_group(bytes, 1, out);
    EXPECT_STREQ(out, "TQ==");
}

TEST(Prompts, ResultBuffersAreFreshAndWiped) {
    prompt_set* p = prompt_set_new(nullptr);
    EXPECT_EQ(p->to_server, 1);
    prompt_set_add(p, "Password: ", 0);
    prompt_set_add(p, "Code: ", 1);
    ASSERT_EQ(p->n_prompts, 2u);
    EXPECT_STREQ(p->prompts[0].prompt, "Password: ");
    EXPECT_EQ(p->prompts[1].echo, 1);
    EXPECT_EQ(p->prompts[0].result_size, 100u);
    EXPECT_EQ(p->prompts[0].result[0], 0);
    std::strcpy(p->prompts[0].result, "secret");
    prompt_set_free(p);
}

TEST(ByteQueue, ChunksOf512) {
    byte_queue q = {};
    std::vector<unsigned char> data(1000);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<unsigned char>(i);
    byte_queue_add(&q, data.data(), data.size());
    ASSERT_NE(q.head, nullptr);
    EXPECT_EQ(q.head->used, 512u);
    EXPECT_EQ(q.tail->used, 488u);
    EXPECT_EQ(q.total, 1000u);
    byte_queue_consume(&q, 600);
    EXPECT_EQ(q.total, 400u);
    EXPECT_EQ(q.head, q.tail); // the first chunk is gone
    unsigned char out[400];
    byte_queue_fetch(&q, out, 400);
    EXPECT_EQ(std::memcmp(out, data.data() + 600, 400), 0);
    EXPECT_EQ(q.total, 400u);
    byte_queue_add(&q, data.data(), 100); // fills the tail chunk first
    EXPECT_EQ(q.head->used, 512u);
    EXPECT_EQ(q.tail->used, 76u);
    EXPECT_EQ(q.total, 500u);
    byte_queue_clear(&q);
    EXPECT_EQ(q.head, nullptr);
    EXPECT_EQ(q.total, 0u);
}

namespace {

int cmp_int(void* a, void* b) {
    int x = *static_cast<int*>(a), y = *static_cast<int*>(b);
    return x < y ? -1 : x > y ? 1 : 0;
}

} // namespace

TEST(CountedTree, SortedAndPositionalOperationsAgainstAVector) {
    std::mt19937 rng(1234);
    std::vector<int> values(3000);
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = static_cast<int>(i * 2);
    std::shuffle(values.begin(), values.end(), rng);
    counted_tree* t = ctree_new(cmp_int);
    std::vector<int*> model;
    for (int& v : values) {
        EXPECT_EQ(ctree_add(t, &v, -1), &v);
        model.insert(std::lower_bound(model.begin(), model.end(), &v,
                                      [](int* a, int* b) { return *a < *b; }),
                     &v);
    }
    ASSERT_EQ(ctree_count(t), 3000);
    // An equal element returns the one present and changes nothing.
    int dup = values[17];
    EXPECT_EQ(ctree_add(t, &dup, -1), &values[17]);
    EXPECT_EQ(ctree_count(t), 3000);
    for (int pos = 0; pos < 3000; pos += 7)
        EXPECT_EQ(ctree_at(t, pos), model[pos]);
    EXPECT_EQ(ctree_at(t, 3000), nullptr);
    EXPECT_EQ(ctree_at(t, -1), nullptr);
    int key = 1000, pos = -1;
    EXPECT_EQ(ctree_find(t, &key, nullptr, &pos), model[500]);
    EXPECT_EQ(pos, 500);
    key = 1001;
    EXPECT_EQ(ctree_find(t, &key, nullptr, &pos), nullptr);
    // Deletions by position and by element, checked against the model.
    for (int round = 0; round < 2500; ++round) {
        int at = static_cast<int>(rng() % model.size());
        if (round % 2) {
            EXPECT_EQ(ctree_delete_at(t, at), model[at]);
        } else {
            ctree_delete(t, model[at]);
        }
        model.erase(model.begin() + at);
        ASSERT_EQ(ctree_count(t), static_cast<int>(model.size()));
        if (round % 97 == 0) {
            for (size_t i = 0; i < model.size(); ++i) {
                ASSERT_EQ(ctree_at(t, static_cast<int>(i)), model[i]);
            }
        }
    }
    for (size_t i = 0; i < model.size(); ++i)
        EXPECT_EQ(ctree_at(t, static_cast<int>(i)), model[i]);
    while (ctree_count(t))
        ctree_delete_at(t, 0);
    EXPECT_EQ(t->root, nullptr);
    ctree_free(t);
}

TEST(CountedTree, PositionOnlyTree) {
    counted_tree* t = ctree_new(nullptr);
    std::vector<int> v(200);
    std::vector<int*> model;
    std::mt19937 rng(99);
    for (int& x : v) {
        int at = model.empty() ? 0 : static_cast<int>(rng() % (model.size() + 1));
        ctree_add(t, &x, at);
        model.insert(model.begin() + at, &x);
    }
    for (size_t i = 0; i < model.size(); ++i)
        ASSERT_EQ(ctree_at(t, static_cast<int>(i)), model[i]);
    ctree_delete(t, model[50]);
    model.erase(model.begin() + 50);
    EXPECT_EQ(ctree_at(t, 50), model[50]);
    EXPECT_EQ(ctree_add(t, &v[0], 1000), nullptr); // past the end
    ctree_free(t);
}

TEST(Wildcards, MatchUnescapeAndErrors) {
    struct Case {
        const char* pattern;
        const char* name;
        int result;
    } cases[] = {
        {"*.c", "a.c", 1},
        {"*.c", "a.cc", 0},
        {"a[b-d]e", "ace", 1},
        {"a[d-b]e", "ace", 1},
        {"[^a]", "a", 0},
        {"[^a]", "b", 1},
        {"a?c", "abc", 1},
        {"a?c", "ac", 0},
        {"abc", "abc", 1},
        {"abc", "abcd", 0},
        {"a*", "a", 1},
        {"a**b", "axxb", 1},
        {"*a*b*", "xxaxxbxx", 1},
        {"*ab", "abab", 1},
        {"*ab", "abx", 0},
        {"a\\*", "a*", 1},
        {"a\\*", "ab", 0},
        {"[\\]]", "]", 1},
        {"[*]x", "*x", 1},
        {"*[*]x", "a*x", 1},
        {"x*", "y", 0},
        {"a\\", "a", -1},
        {"a[bc", "ab", -2},
        {"a[b-]", "ab", -3},
        {"", "", 1},
        {"*", "", 1},
        {"?*", "", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(wild_match(c.pattern, c.name), c.result) << c.pattern << " vs " << c.name;
    char out[32];
    EXPECT_EQ(wild_unescape(out, "a\\\\\\*b"), 1);
    EXPECT_STREQ(out, "a\\*b");
    EXPECT_EQ(wild_unescape(out, "a*b"), 0);
    EXPECT_EQ(wild_unescape(nullptr, "plain"), 1);
    EXPECT_EQ(wild_unescape(out, "x]"), 0);
    const char* p = "ab*cd";
    const char* n = "abzz";
    EXPECT_EQ(wild_match_fragment(&p, &n), 1);
    EXPECT_STREQ(p, "*cd");
    EXPECT_STREQ(n, "zz");
}

TEST(FatalDeathTest, FatalExitEndsWithCodeOne) {
    ce::testing::FreshDevice dev;
    EXPECT_EXIT(
        {
            EchoLogToStderr();
            fatal_exit("Network attack (%s) detected!", "CRC compensation");
        },
        ::testing::ExitedWithCode(1), "Fatal: Network attack \\(CRC compensation\\) detected!");
}

TEST(EventLog, LinesGoToTheProgramLog) {
    ce::testing::FreshDevice dev;
    static std::u16string seen;
    seen.clear();
    auto* old = g_pfnLogObserver;
    g_pfnLogObserver = [](LPCWSTR, LPCWSTR text) { seen = text; };
    log_ssh_event("Using SSH protocol version 2");
    EXPECT_NE(seen.find(u"Using SSH protocol version 2"), std::u16string::npos);
    // 8-bit bytes as the code page's characters; a line cut where the log
    // cuts it; none as an empty line.
    const std::string long_line = "x" + std::string(kLogLineChars + 200, 'y');
    struct Row {
        const char* message;
        std::u16string text;
    } rows[] = {
        {"caf\xe9 \x80 \x81", u"caf\u00e9 \u20ac \u0081"},
        {long_line.c_str(), u"x" + std::u16string(kLogLineChars - 1, u'y')},
        {nullptr, u""},
    };
    for (const Row& r : rows) {
        seen = u"unset";
        log_ssh_event(r.message);
        EXPECT_EQ(seen, r.text);
    }
    g_pfnLogObserver = old;
}
