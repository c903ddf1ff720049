// Where LoadLibrary finds a module's file.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace ce {

struct ModuleFile {
    std::filesystem::path host;
    std::u16string device; // the device path with the spelling found on disk
};

// A bare name: the program's folder, then "\Windows"; a path: as given.
std::optional<ModuleFile> FindModuleFile(std::u16string_view name);

// The part after the last backslash (or slash).
std::u16string_view FileNamePart(std::u16string_view path);

} // namespace ce
