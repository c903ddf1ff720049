#include "ce/modules/resources_pe.h"

#include "ce/runtime/errors.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace ce {

namespace {

// Bounded little-endian reads: out-of-range reads report failure.
class Bytes {
  public:
    explicit Bytes(std::span<const std::uint8_t> data) : data_(data) {}

    bool Has(std::size_t offset, std::size_t count) const {
        return offset <= data_.size() && count <= data_.size() - offset;
    }
    bool U16(std::size_t offset, std::uint16_t& out) const {
        if (!Has(offset, 2)) return false;
        out = static_cast<std::uint16_t>(data_[offset] | (data_[offset + 1] << 8));
        return true;
    }
    bool U32(std::size_t offset, std::uint32_t& out) const {
        if (!Has(offset, 4)) return false;
        out = U32In(offset);
        return true;
    }
    // A read inside a range that Has already admitted.
    std::uint32_t U32In(std::size_t offset) const {
        const std::uint8_t* p = data_.data() + offset;
        return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
               (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
    }
    std::size_t Size() const { return data_.size(); }

  private:
    std::span<const std::uint8_t> data_;
};

struct Section {
    std::uint32_t va = 0, rawSize = 0, rawPointer = 0;
};

// Enough for any real resource library; stops a crafted directory whose
// entries all point at one shared subdirectory from multiplying.
constexpr std::size_t kMaxResources = 1 << 16;
constexpr std::uint32_t kHighBit = 0x80000000u;

class Parser {
  public:
    explicit Parser(std::span<const std::uint8_t> file) : b_(file) {}

    std::optional<PeResourceTable> Run() {
        std::uint16_t mz = 0;
        std::uint32_t peOffset = 0, signature = 0;
        if (!b_.U16(0, mz) || mz != 0x5A4D || !b_.U32(0x3C, peOffset)) return std::nullopt;
        if (!b_.U32(peOffset, signature) || signature != 0x00004550) return std::nullopt;
        std::size_t coff = std::size_t(peOffset) + 4;
        std::uint16_t sections = 0, optSize = 0, magic = 0;
        if (!b_.U16(coff, table_.machine) || !b_.U16(coff + 2, sections) ||
            !b_.U16(coff + 16, optSize))
            return std::nullopt;
        std::size_t opt = coff + 20;
        if (!b_.Has(opt, optSize) || !b_.U16(opt, magic)) return std::nullopt;
        std::size_t dirCountAt = 0;
        if (magic == 0x10B)
            dirCountAt = 92;
        else if (magic == 0x20B)
            dirCountAt = 108;
        else
            return std::nullopt;
        std::uint32_t dirCount = 0, resRva = 0, resSize = 0;
        if (optSize < dirCountAt + 4 || !b_.U16(opt + 68, table_.subsystem) ||
            !b_.U32(opt + dirCountAt, dirCount))
            return std::nullopt;
        std::size_t dirs = opt + dirCountAt + 4;
        bool hasResDir = dirCount > 2 && dirCountAt + 4 + 3 * 8 <= optSize;
        if (hasResDir && (!b_.U32(dirs + 16, resRva) || !b_.U32(dirs + 20, resSize)))
            return std::nullopt;

        std::size_t secTable = opt + optSize;
        for (std::size_t i = 0; i < sections; ++i) {
            Section s;
            std::size_t at = secTable + i * 40;
            if (!b_.U32(at + 12, s.va) || !b_.U32(at + 16, s.rawSize) ||
                !b_.U32(at + 20, s.rawPointer))
                return std::nullopt;
            sections_.push_back(s);
        }
        if (!hasResDir || resRva == 0 || resSize == 0) return std::move(table_);

        // The directory's offsets count from its start and stay inside its section.
        const Section* sec = SectionOf(resRva);
        if (!sec) return std::nullopt;
        base_ = std::size_t(sec->rawPointer) + (resRva - sec->va);
        limit_ = std::size_t(sec->rawPointer) + sec->rawSize;
        if (limit_ > b_.Size()) limit_ = b_.Size();
        if (base_ >= limit_) return std::nullopt;
        if (!Walk()) return std::nullopt;
        return std::move(table_);
    }

  private:
    const Section* SectionOf(std::uint32_t rva) const {
        for (const Section& s : sections_)
            if (rva >= s.va && rva - s.va < s.rawSize) return &s;
        return nullptr;
    }

    // File offset of [rva, rva + size), all inside one section and the file.
    std::optional<std::uint32_t> FileRange(std::uint32_t rva, std::uint32_t size) const {
        const Section* s = SectionOf(rva);
        if (!s) return std::nullopt;
        std::uint32_t into = rva - s->va;
        if (size > s->rawSize - into) return std::nullopt;
        std::size_t off = std::size_t(s->rawPointer) + into;
        if (!b_.Has(off, size) || off > 0xFFFFFFFFu) return std::nullopt;
        return static_cast<std::uint32_t>(off);
    }

    // Offset inside the resource directory, with count bytes after it.
    bool InDir(std::uint32_t rel, std::size_t count, std::size_t& at) const {
        at = base_ + rel;
        return rel < limit_ - base_ && count <= limit_ - at;
    }

    bool Name(std::uint32_t raw, ResourceId& out) const {
        out = ResourceId{};
        if (!(raw & kHighBit)) {
            if (raw > 0xFFFF) return false;
            out.id = static_cast<WORD>(raw);
            return true;
        }
        std::size_t at = 0;
        std::uint16_t len = 0;
        if (!InDir(raw & ~kHighBit, 2, at) || !b_.U16(at, len) ||
            !InDir(raw & ~kHighBit, 2 + 2 * std::size_t(len), at))
            return false;
        out.isString = true;
        out.name.resize(len);
        for (std::uint16_t i = 0; i < len; ++i) {
            std::uint16_t c = 0;
            b_.U16(at + 2 + 2 * std::size_t(i), c);
            out.name[i] = static_cast<char16_t>(c);
        }
        return true;
    }

    // Entries of one directory level: (name, offset) pairs.
    bool Entries(std::uint32_t rel,
                 std::vector<std::pair<std::uint32_t, std::uint32_t>>& out) const {
        std::size_t at = 0;
        std::uint16_t named = 0, ids = 0;
        if (!InDir(rel, 16, at) || !b_.U16(at + 12, named) || !b_.U16(at + 14, ids)) return false;
        std::size_t count = std::size_t(named) + ids;
        std::size_t first = 0;
        if (!InDir(rel + 16, count * 8, first) && count) return false;
        out.reserve(count);
        for (std::size_t i = 0; i < count; ++i)
            out.emplace_back(b_.U32In(first + i * 8), b_.U32In(first + i * 8 + 4));
        return true;
    }

    // The entries of the directory at `rel`, read again only when the
    // directory before it in the walk was another: entries that all name
    // one subdirectory read it once.
    struct Level {
        std::vector<std::pair<std::uint32_t, std::uint32_t>> entries;
        std::uint32_t at = 0;
        bool read = false, ok = false;
    };
    bool Read(Level& level, std::uint32_t rel) const {
        if (level.read && level.at == rel) return level.ok;
        level.entries.clear();
        level.read = true;
        level.at = rel;
        level.ok = Entries(rel, level.entries);
        return level.ok;
    }

    bool Walk() {
        std::vector<std::pair<std::uint32_t, std::uint32_t>> types;
        Level names, langs;
        if (!Entries(0, types)) return false;
        for (auto [typeRaw, typeOff] : types) {
            PeResource r;
            if (!(typeOff & kHighBit) || !Name(typeRaw, r.type)) continue;
            if (!Read(names, typeOff & ~kHighBit)) continue;
            for (auto [nameRaw, nameOff] : names.entries) {
                if (!(nameOff & kHighBit) || !Name(nameRaw, r.name)) continue;
                if (!Read(langs, nameOff & ~kHighBit)) continue;
                for (auto [langRaw, dataOff] : langs.entries) {
                    if ((langRaw & kHighBit) || langRaw > 0xFFFF || (dataOff & kHighBit)) continue;
                    if (table_.entries.size() >= kMaxResources) return true;
                    std::size_t at = 0;
                    std::uint32_t rva = 0, size = 0;
                    if (!InDir(dataOff, 16, at) || !b_.U32(at, rva) || !b_.U32(at + 4, size))
                        continue;
                    auto off = FileRange(rva, size);
                    if (!off) continue;
                    r.language = static_cast<WORD>(langRaw);
                    r.offset = *off;
                    r.size = size;
                    b_.U32(at + 8, r.codePage);
                    table_.entries.push_back(r);
                }
            }
        }
        return true;
    }

    Bytes b_;
    std::vector<Section> sections_;
    std::size_t base_ = 0, limit_ = 0;
    PeResourceTable table_;
};

} // namespace

std::optional<PeResourceTable> ParsePeResources(std::span<const std::uint8_t> file) {
    return Parser(file).Run();
}

std::optional<StringSlot> FindStringInBlock(std::span<const std::uint8_t> block, unsigned entry) {
    if (entry > 15) return std::nullopt;
    Bytes b(block);
    std::size_t at = 0;
    for (unsigned i = 0;; ++i) {
        std::uint16_t count = 0;
        if (!b.U16(at, count) || !b.Has(at + 2, 2 * std::size_t(count))) return std::nullopt;
        if (i == entry) {
            StringSlot slot{at + 2, count};
            std::uint16_t last = 1;
            if (count && b.U16(at + 2 * std::size_t(count), last) && last == 0) --slot.length;
            return slot;
        }
        at += 2 + 2 * std::size_t(count);
    }
}

std::shared_ptr<PeImage> LoadPeImage(const std::filesystem::path& file) {
    // Resource libraries are small; anything far larger is not one of them.
    constexpr long kMaxImage = 64L << 20;
    std::FILE* f = std::fopen(file.c_str(), "rb");
    if (!f) {
        SetLastErrorFromErrno();
        return nullptr;
    }
    auto image = std::make_shared<PeImage>();
    bool ok = std::fseek(f, 0, SEEK_END) == 0;
    long size = ok ? std::ftell(f) : -1;
    ok = ok && size >= 0 && size <= kMaxImage && std::fseek(f, 0, SEEK_SET) == 0;
    if (ok) {
        image->bytes.resize(static_cast<std::size_t>(size));
        ok = std::fread(image->bytes.data(), 1, image->bytes.size(), f) == image->bytes.size();
    }
    std::fclose(f);
    std::optional<PeResourceTable> table;
    if (ok) table = ParsePeResources(image->bytes);
    if (!table) {
        SetLastError(ERROR_BAD_FORMAT);
        return nullptr;
    }
    image->table = std::move(*table);
    return image;
}

} // namespace ce
