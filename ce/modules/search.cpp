#include "ce/modules/search.h"

#include "ce/files/files.h"
#include "ce/modules/modules.h"

#include <system_error>

namespace fs = std::filesystem;

namespace ce {

namespace {

// The device file at a path, matched without case by the file system's own
// mapping (which refuses network paths and links); null when there is none.
std::optional<ModuleFile> MapExisting(std::u16string_view device) {
    MappedPath mapped;
    DWORD error = 0;
    std::error_code ec;
    if (!MapDevicePath(device, mapped, error) || mapped.isRoot) return std::nullopt;
    if (!fs::is_regular_file(fs::symlink_status(mapped.host, ec))) return std::nullopt;
    return ModuleFile{mapped.host, mapped.device};
}

} // namespace

std::u16string_view FileNamePart(std::u16string_view path) {
    std::size_t cut = path.find_last_of(u"\\/");
    return cut == std::u16string_view::npos ? path : path.substr(cut + 1);
}

std::optional<ModuleFile> FindModuleFile(std::u16string_view name) {
    if (name.empty()) return std::nullopt;
    if (FileNamePart(name).size() != name.size()) return MapExisting(name);
    std::u16string folders[] = {ProgramFolder(), u"\\Windows"};
    for (int k = 0; k < 2; ++k) {
        if (k == 1 && SameNameNoCase(folders[0], folders[1])) break;
        if (auto f = MapExisting(folders[k] + u"\\" + std::u16string(name))) return f;
    }
    return std::nullopt;
}

} // namespace ce
