// Reader of the resource directory of a PE image. The bytes come from files
// on the device, so every offset is checked before it is used.
#pragma once

#include "ce/runtime/types.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace ce {

// A resource type or name: a 16-bit id or a string (upper-cased by the
// resource compiler; compared without case).
struct ResourceId {
    bool isString = false;
    WORD id = 0;
    std::u16string name;
};

struct PeResource {
    ResourceId type;
    ResourceId name;
    WORD language = 0;
    std::uint32_t offset = 0; // of the data in the file
    std::uint32_t size = 0;
    std::uint32_t codePage = 0;
};

struct PeResourceTable {
    WORD machine = 0;
    WORD subsystem = 0;
    std::vector<PeResource> entries; // in directory order
};

// Null when the bytes are not a PE image or its resource directory leaves
// the file. An image without resources gives an empty table.
std::optional<PeResourceTable> ParsePeResources(std::span<const std::uint8_t> file);

// One counted UTF-16 string of a string-table block (16 entries).
struct StringSlot {
    std::size_t offset = 0; // of the first character, in bytes from the block's start
    std::size_t length = 0; // characters, without a terminating NUL the count may include
};
std::optional<StringSlot> FindStringInBlock(std::span<const std::uint8_t> block, unsigned entry);

// A resource-only image as loaded by LoadLibrary: its bytes and its table.
struct PeImage {
    std::vector<std::uint8_t> bytes;
    PeResourceTable table;

    std::span<const std::uint8_t> Data(const PeResource& r) const {
        return std::span<const std::uint8_t>(bytes).subspan(r.offset, r.size);
    }
};

// Reads and parses a file; null (last error ERROR_BAD_FORMAT, or the file's
// error) when it cannot.
std::shared_ptr<PeImage> LoadPeImage(const std::filesystem::path& file);

} // namespace ce
