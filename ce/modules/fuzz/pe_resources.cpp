// Resource libraries come from the device's folders: any bytes may arrive.
// Every entry's data is looked up as a string-table block, but a crafted
// directory names the same data from many entries (hundreds of entries over
// two or three blocks): each block is looked through once per input.
#include "ce/modules/resources_pe.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace {

// Whether this block was looked through before in this input. A table of
// fixed size that allocates nothing; a block whose slot another took is
// looked through again.
class SeenBlocks {
  public:
    bool Seen(const ce::PeResource& r) {
        std::uint64_t key = (std::uint64_t(r.offset) << 32 | r.size) + 1;
        std::uint64_t& slot = slots_[(key * 0x9E3779B97F4A7C15u) >> 58];
        if (slot == key) return true;
        slot = key;
        return false;
    }

  private:
    std::array<std::uint64_t, 64> slots_{};
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::span<const std::uint8_t> file(data, size);
    auto table = ce::ParsePeResources(file);
    if (!table) return 0;
    SeenBlocks seen;
    for (const ce::PeResource& r : table->entries) {
        if (seen.Seen(r)) continue;
        auto block = file.subspan(r.offset, r.size);
        for (unsigned e = 0; e < 16; ++e) {
            auto slot = ce::FindStringInBlock(block, e);
            if (slot && slot->offset + 2 * slot->length > block.size()) __builtin_trap();
        }
    }
    return 0;
}
