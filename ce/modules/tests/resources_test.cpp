#include "ce/ce.h"
#include "ce/modules/resources_pe.h"
#include "ce/testing/fresh_device.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

namespace {

// The build tree: from the environment, else two levels above this test
// program (<build>/ce/ce_tests).
fs::path Built(const char* rel) {
    if (const char* bin = std::getenv("TAGSTAGE_TEST_BINARY")) return fs::path(bin) / rel;
    return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / rel;
}

std::vector<std::uint8_t> ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

template <class T> T At(const void* base, std::size_t offset) {
    T v;
    std::memcpy(&v, static_cast<const std::uint8_t*>(base) + offset, sizeof v);
    return v;
}

class Resources : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(dev.Fs() / "Windows");
        for (const char* rel : {"brand/TSResBrand.dll", "tools/tsres/TSRes0409.dll"}) {
            ASSERT_TRUE(fs::exists(Built(rel))) << rel;
            fs::copy_file(Built(rel), dev.Fs() / "Windows" / fs::path(rel).filename());
        }
        brand = LoadLibrary(u"TSResBrand.dll");
        lang = LoadLibrary(u"TSRes0409.dll");
        ASSERT_NE(brand, nullptr);
        ASSERT_NE(lang, nullptr);
    }
    void TearDown() override {
        if (brand) FreeLibrary(brand);
        if (lang) FreeLibrary(lang);
    }
    ce::testing::FreshDevice dev;
    HMODULE brand = nullptr, lang = nullptr;
};

struct BitmapRow {
    int width, height, bits;
    std::vector<int> ids;
};

} // namespace

TEST_F(Resources, BrandBitmapsHaveTheirSizesAndDepths) {
    const BitmapRow rows[] = {
        {64, 30, 8, {138, 139, 140, 141, 142, 143, 144, 145, 146, 147, 148, 149, 150,
                     151, 152, 153, 154, 155, 156, 157, 175, 176, 185, 186, 215, 216}},
        {64, 30, 24, {173, 174, 189, 193, 196, 199, 229, 230}},
        {96, 16, 24, {162, 163, 224, 225}},
        {8, 9, 4, {169, 172, 217, 218}},
        {135, 30, 24, {191, 192, 197, 198}},
        {16, 16, 24, {181, 182, 195}},
        {32, 16, 24, {220, 221, 1200}},
        {2, 299, 8, {167, 188}},
        {8, 6, 4, {183, 184}},
        {214, 36, 8, {187, 190}},
        {176, 16, 24, {203, 204}},
        {6, 8, 4, {222, 223}},
        {8, 3, 24, {226, 227}},
        {230, 44, 24, {158}},
        {3, 16, 24, {164}},
        {100, 16, 24, {165}},
        {60, 20, 24, {179}},
        {68, 37, 24, {180}},
        {65, 35, 8, {194}},
        {2, 2, 24, {202}},
        {46, 16, 24, {207}},
        {66, 37, 8, {209}},
        {24, 26, 24, {210}},
        {24, 18, 24, {211}},
        {50, 18, 24, {212}},
        {26, 26, 24, {213}},
        {68, 34, 8, {219}},
        {36, 34, 24, {228}},
    };
    int count = 0;
    for (const BitmapRow& row : rows) {
        for (int id : row.ids) {
            SCOPED_TRACE(id);
            HRSRC r = FindResourceEx(brand, RT_BITMAP, MAKEINTRESOURCE(id), 1033);
            ASSERT_NE(r, nullptr);
            const void* p = LockResource(LoadResource(brand, r));
            ASSERT_NE(p, nullptr);
            int stride = (row.width * row.bits + 31) / 32 * 4;
            std::uint32_t palette = row.bits <= 8 ? 4u << row.bits : 0;
            EXPECT_EQ(SizeofResource(brand, r), 40 + palette + std::uint32_t(stride * row.height));
            EXPECT_EQ(At<std::int32_t>(p, 4), row.width);
            EXPECT_EQ(At<std::int32_t>(p, 8), row.height);
            EXPECT_EQ(At<std::uint16_t>(p, 14), row.bits);
            EXPECT_EQ(At<std::uint32_t>(p, 16), 0u); // uncompressed
            EXPECT_EQ(LoadBitmap(brand, MAKEINTRESOURCE(id)), reinterpret_cast<HBITMAP>(r));
            ++count;
        }
    }
    EXPECT_EQ(count, 79);
    EXPECT_EQ(FindResource(brand, MAKEINTRESOURCE(159), RT_BITMAP), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
}

TEST_F(Resources, BrandIconsAndHighResolutionMark) {
    struct {
        int group, icon, edge;
        DWORD bytes;
    } icons[] = {{100, 2, 16, 1128}, {230, 1, 48, 9640}};
    for (const auto& i : icons) {
        SCOPED_TRACE(i.group);
        HRSRC g = FindResource(brand, MAKEINTRESOURCE(i.group), RT_GROUP_ICON);
        ASSERT_NE(g, nullptr);
        EXPECT_EQ(LoadIcon(brand, MAKEINTRESOURCE(i.group)), reinterpret_cast<HICON>(g));
        ASSERT_EQ(SizeofResource(brand, g), 20u);
        const void* dir = LockResource(LoadResource(brand, g));
        EXPECT_EQ(At<std::uint16_t>(dir, 4), 1); // one image
        EXPECT_EQ(At<std::uint8_t>(dir, 6), i.edge);
        EXPECT_EQ(At<std::uint16_t>(dir, 12), 32);
        EXPECT_EQ(At<std::uint32_t>(dir, 14), i.bytes);
        EXPECT_EQ(At<std::uint16_t>(dir, 18), i.icon);

        HRSRC img = FindResourceEx(brand, RT_ICON, MAKEINTRESOURCE(i.icon), 1033);
        ASSERT_NE(img, nullptr);
        EXPECT_EQ(SizeofResource(brand, img), i.bytes);
        const void* p = LockResource(LoadResource(brand, img));
        EXPECT_EQ(At<std::int32_t>(p, 4), i.edge);
        EXPECT_EQ(At<std::int32_t>(p, 8), 2 * i.edge);
        EXPECT_EQ(At<std::uint16_t>(p, 14), 32);
    }
    EXPECT_EQ(LoadImage(brand, MAKEINTRESOURCE(100), IMAGE_ICON, 16, 16, 0),
              reinterpret_cast<HANDLE>(LoadIcon(brand, MAKEINTRESOURCE(100))));

    // Names and types given as strings compare without case.
    HRSRC mark = FindResource(brand, u"hi_res_aware", u"CeUx");
    ASSERT_NE(mark, nullptr);
    ASSERT_EQ(SizeofResource(brand, mark), 2u);
    EXPECT_EQ(At<std::uint16_t>(LockResource(LoadResource(brand, mark)), 0), 1);
    EXPECT_EQ(FindResource(brand, u"HI_RES_AWARE", u"CEUI"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_TYPE_NOT_FOUND));
}

TEST_F(Resources, StringsInBufferAndPointerForm) {
    WCHAR buf[64];
    EXPECT_EQ(LoadString(brand, 399, buf, 64), 19);
    EXPECT_EQ(std::u16string(buf), u"Remote Tidewarden: ");

    // Without a buffer: a pointer to the resource's own, terminated text.
    const WCHAR* text = nullptr;
    EXPECT_EQ(LoadString(brand, 399, reinterpret_cast<LPWSTR>(&text), 0), 19);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::u16string(text), u"Remote Tidewarden: ");

    EXPECT_EQ(LoadString(brand, 399, buf, 7), 6);
    EXPECT_EQ(std::u16string(buf), u"Remote");
    EXPECT_EQ(LoadString(brand, 399, buf, 1), 0);
    EXPECT_EQ(buf[0], 0);

    // The language library's texts are terminated too, each in its block.
    EXPECT_EQ(LoadString(lang, 224, reinterpret_cast<LPWSTR>(&text), 0), 8);
    EXPECT_EQ(std::u16string(text), u"Tagstage");
    EXPECT_EQ(LoadString(lang, 225, buf, 64), 17);
    EXPECT_EQ(std::u16string(buf), u"Remote Tidewarden");
    EXPECT_EQ(LoadString(lang, 113, buf, 64), 19);
    EXPECT_EQ(std::u16string(buf), u"Label not found: %s");

    struct {
        HMODULE module;
        UINT id;
    } absent[] = {{brand, 384}, {brand, 398}, {brand, 400},  {brand, 224},  {lang, 117},
                  {lang, 399},  {lang, 0},    {lang, 70000}, {nullptr, 399}};
    for (const auto& a : absent) {
        SCOPED_TRACE(a.id);
        text = u"stale";
        EXPECT_EQ(LoadString(a.module, a.id, reinterpret_cast<LPWSTR>(&text), 0), 0);
        EXPECT_EQ(text, nullptr);
        buf[0] = u'x';
        EXPECT_EQ(LoadString(a.module, a.id, buf, 64), 0);
    }
}

TEST_F(Resources, CStringLoadsFromTheLoadedLibraries) {
    CString s;
    EXPECT_TRUE(s.LoadString(224)); // the language library
    EXPECT_EQ(s.str(), u"Tagstage");
    EXPECT_TRUE(s.LoadString(399)); // only the branding library has it
    EXPECT_EQ(s.str(), u"Remote Tidewarden: ");
    EXPECT_EQ(CString(MAKEINTRESOURCE(225)).str(), u"Remote Tidewarden");
    EXPECT_FALSE(s.LoadString(117));
}

TEST_F(Resources, LanguagesAndStaleHandles) {
    EXPECT_NE(FindResourceEx(lang, RT_STRING, MAKEINTRESOURCE(8), 0x0409), nullptr);
    EXPECT_NE(FindResourceEx(lang, RT_STRING, MAKEINTRESOURCE(8), LANG_NEUTRAL), nullptr);
    EXPECT_NE(FindResource(lang, u"#8", RT_STRING), nullptr);
    EXPECT_EQ(FindResourceEx(lang, RT_STRING, MAKEINTRESOURCE(8), 0x0407), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_LANG_NOT_FOUND));

    // A resource handle of one module means nothing to another.
    HRSRC s = FindResource(brand, MAKEINTRESOURCE(25), RT_STRING);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(SizeofResource(lang, s), 0u);
    EXPECT_EQ(LoadResource(lang, s), nullptr);

    EXPECT_TRUE(FreeLibrary(brand));
    EXPECT_EQ(FindResource(brand, MAKEINTRESOURCE(25), RT_STRING), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    brand = nullptr;

    // A resource-only library exports nothing.
    EXPECT_EQ(GetProcAddress(lang, u"DllEntry"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
}

TEST_F(Resources, LoadAndFreeFromManyThreads) {
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 50; ++i) {
                HMODULE h = LoadLibrary(u"\\Windows\\TSResBrand.dll");
                WCHAR buf[32];
                if (h != brand || LoadString(h, 399, buf, 32) != 19 || !FreeLibrary(h)) ++failures;
            }
        });
    }
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(failures, 0);
    WCHAR buf[32];
    EXPECT_EQ(LoadString(brand, 399, buf, 32), 19); // our own reference still holds
}

TEST(PeReader, BrandImageHeader) {
    auto bytes = ReadAll(Built("brand/TSResBrand.dll"));
    auto table = ce::ParsePeResources(bytes);
    ASSERT_TRUE(table);
    EXPECT_EQ(table->subsystem, 9); // Windows CE GUI
    EXPECT_EQ(table->entries.size(), 85u);
    for (const ce::PeResource& r : table->entries)
        EXPECT_EQ(r.language, 1033);
}

// Every damaged variant of a real library is either refused or read within
// its bounds (the sanitizer build catches any stray read).
TEST(PeReader, DamagedImagesStayInBounds) {
    const auto good = ReadAll(Built("tools/tsres/TSRes0409.dll"));
    ASSERT_GT(good.size(), 1024u);
    auto exercise = [](const std::vector<std::uint8_t>& bytes) {
        auto table = ce::ParsePeResources(bytes);
        if (!table) return;
        for (const ce::PeResource& r : table->entries) {
            ASSERT_LE(std::size_t(r.offset) + r.size, bytes.size());
            std::span<const std::uint8_t> data(bytes.data() + r.offset, r.size);
            for (unsigned e = 0; e < 16; ++e) {
                auto slot = ce::FindStringInBlock(data, e);
                if (slot) {
                    ASSERT_LE(slot->offset + 2 * slot->length, data.size());
                }
            }
        }
    };
    for (std::size_t cut = 0; cut < good.size(); cut += 61)
        exercise(std::vector<std::uint8_t>(good.begin(), good.begin() + cut));
    for (std::uint32_t value : {0xFFFFFFFFu, 0x80000000u, 0x7FFFFFF0u, 0x00000010u}) {
        for (std::size_t at = 0; at + 4 <= good.size(); at += 2) {
            auto bad = good;
            std::memcpy(bad.data() + at, &value, 4);
            exercise(bad);
        }
    }
    EXPECT_FALSE(ce::ParsePeResources({}));
}

namespace {

void Put16(std::vector<std::uint8_t>& b, std::size_t at, std::uint16_t v) {
    b[at] = std::uint8_t(v);
    b[at + 1] = std::uint8_t(v >> 8);
}

void Put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    Put16(b, at, std::uint16_t(v));
    Put16(b, at + 2, std::uint16_t(v >> 16));
}

// A directory at `at` of resource-directory offset pairs (id, offset).
void PutDir(std::vector<std::uint8_t>& b, std::size_t at,
            std::initializer_list<std::pair<std::uint32_t, std::uint32_t>> entries) {
    Put16(b, at + 14, std::uint16_t(entries.size()));
    std::size_t e = at + 16;
    for (auto [id, offset] : entries) {
        Put32(b, e, id);
        Put32(b, e + 4, offset);
        e += 8;
    }
}

} // namespace

// Types that share one names directory, and names that share language
// directories, each interleaved with others: every path through the tree
// is an entry of its own, in directory order.
TEST(PeReader, SharedSubdirectoriesGiveAnEntryForEachPath) {
    constexpr std::size_t kOpt = 0x58, kSection = 0x200, kVa = 0x1000;
    constexpr std::uint32_t kSub = 0x80000000u;
    std::vector<std::uint8_t> b(kSection + 200);
    Put16(b, 0, 0x5A4D);
    Put32(b, 0x3C, 0x40);
    Put32(b, 0x40, 0x00004550);
    Put16(b, 0x44 + 2, 1);    // one section
    Put16(b, 0x44 + 16, 224); // optional header size
    Put16(b, kOpt, 0x10B);
    Put32(b, kOpt + 92, 16);       // data directories
    Put32(b, kOpt + 96 + 16, kVa); // resources
    Put32(b, kOpt + 96 + 20, 200);
    Put32(b, kOpt + 224 + 12, kVa);
    Put32(b, kOpt + 224 + 16, 200);
    Put32(b, kOpt + 224 + 20, kSection);
    // root 0, names A 48 and B 80, languages L1 104 and L2 128, data 152 and 168
    PutDir(b, kSection, {{6, kSub | 48}, {4, kSub | 48}, {5, kSub | 80}, {3, kSub | 48}});
    PutDir(b, kSection + 48, {{1, kSub | 104}, {2, kSub | 128}});
    PutDir(b, kSection + 80, {{7, kSub | 128}});
    PutDir(b, kSection + 104, {{1033, 152}});
    PutDir(b, kSection + 128, {{1031, 168}});
    Put32(b, kSection + 152, kVa + 184);
    Put32(b, kSection + 156, 8);
    Put32(b, kSection + 168, kVa + 192);
    Put32(b, kSection + 172, 4);
    auto table = ce::ParsePeResources(b);
    ASSERT_TRUE(table);
    struct Row {
        WORD type, name, language;
        std::uint32_t offset, size;
    };
    const Row want[] = {{6, 1, 1033, kSection + 184, 8}, {6, 2, 1031, kSection + 192, 4},
                        {4, 1, 1033, kSection + 184, 8}, {4, 2, 1031, kSection + 192, 4},
                        {5, 7, 1031, kSection + 192, 4}, {3, 1, 1033, kSection + 184, 8},
                        {3, 2, 1031, kSection + 192, 4}};
    ASSERT_EQ(table->entries.size(), std::size(want));
    for (std::size_t i = 0; i < std::size(want); ++i) {
        const ce::PeResource& r = table->entries[i];
        EXPECT_EQ(r.type.id, want[i].type) << i;
        EXPECT_EQ(r.name.id, want[i].name) << i;
        EXPECT_EQ(r.language, want[i].language) << i;
        EXPECT_EQ(r.offset, want[i].offset) << i;
        EXPECT_EQ(r.size, want[i].size) << i;
    }
}
