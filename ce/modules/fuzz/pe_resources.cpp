// Resource libraries come from the device's folders: any bytes may arrive.
#include "ce/modules/resources_pe.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::span<const std::uint8_t> file(data, size);
    auto table = ce::ParsePeResources(file);
    if (!table) return 0;
    for (const ce::PeResource& r : table->entries) {
        auto block = file.subspan(r.offset, r.size);
        for (unsigned e = 0; e < 16; ++e) {
            auto slot = ce::FindStringInBlock(block, e);
            if (slot && slot->offset + 2 * slot->length > block.size()) __builtin_trap();
        }
    }
    return 0;
}
