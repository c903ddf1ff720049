#include "ce/modules_search.h"

#include "ce/device_root.h"
#include "ce/modules.h"
#include "ce/text.h"

#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace ce {

namespace {

char16_t Fold(char16_t c) {
    if (c >= u'a' && c <= u'z') return static_cast<char16_t>(c - 0x20);
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<char16_t>(c - 0x20);
    return c;
}

bool IsSeparator(char16_t c) {
    return c == u'\\' || c == u'/';
}

// Maps a device path below <root>/fs, matching each name without case. Null
// for network paths, "." or ".." steps, and anything that leads outside.
std::optional<ModuleFile> MapExisting(std::u16string_view device) {
    if (device.size() >= 2 && IsSeparator(device[0]) && IsSeparator(device[1])) return std::nullopt;
    std::vector<std::u16string_view> parts;
    std::size_t i = 0;
    while (i < device.size()) {
        while (i < device.size() && IsSeparator(device[i]))
            ++i;
        std::size_t j = i;
        while (j < device.size() && !IsSeparator(device[j]))
            ++j;
        if (j > i) parts.push_back(device.substr(i, j - i));
        i = j;
    }
    if (parts.empty()) return std::nullopt;
    std::error_code ec;
    fs::path root = DeviceFsRoot();
    ModuleFile found{root, {}};
    for (std::u16string_view part : parts) {
        if (part == u"." || part == u"..") return std::nullopt;
        fs::path next = found.host / Utf16ToUtf8(part);
        std::u16string spelled(part);
        if (!fs::exists(next, ec)) {
            bool matched = false;
            for (fs::directory_iterator it(found.host, ec), end; !ec && it != end;
                 it.increment(ec)) {
                std::u16string name = Utf8ToUtf16(it->path().filename().string());
                if (SameNoCaseW(name, part)) {
                    next = it->path();
                    spelled = name;
                    matched = true;
                    break;
                }
            }
            if (!matched) return std::nullopt;
        }
        found.host = next;
        found.device += u"\\" + spelled;
    }
    if (!fs::is_regular_file(found.host, ec)) return std::nullopt;
    // Links inside the device's file system may not lead out of it.
    fs::path real = fs::canonical(found.host, ec);
    fs::path realRoot = fs::canonical(root, ec);
    if (ec) return std::nullopt;
    auto rel = real.lexically_relative(realRoot);
    if (rel.empty() || *rel.begin() == "..") return std::nullopt;
    return found;
}

} // namespace

bool SameNoCaseW(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (Fold(a[i]) != Fold(b[i])) return false;
    return true;
}

std::u16string_view FileNamePart(std::u16string_view path) {
    std::size_t cut = path.find_last_of(u"\\/");
    return cut == std::u16string_view::npos ? path : path.substr(cut + 1);
}

std::optional<ModuleFile> FindModuleFile(std::u16string_view name) {
    if (name.empty()) return std::nullopt;
    if (FileNamePart(name).size() != name.size()) return MapExisting(name);
    std::u16string folders[] = {ProgramFolder(), u"\\Windows"};
    for (int k = 0; k < 2; ++k) {
        if (k == 1 && SameNoCaseW(folders[0], folders[1])) break;
        if (auto f = MapExisting(folders[k] + u"\\" + std::u16string(name))) return f;
    }
    return std::nullopt;
}

} // namespace ce
