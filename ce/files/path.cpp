// Device paths to host paths under <root>/fs/: names found without case,
// "." and ".." resolved lexically, nothing reaching outside fs/.
#include "ce/device/root.h"
#include "ce/files/internal.h"
#include "ce/runtime/text.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <sys/stat.h>

namespace ce {

namespace {

bool IsSeparator(char16_t c) {
    return c == u'\\' || c == u'/';
}

bool ValidComponent(std::u16string_view name) {
    for (size_t i = 0; i < name.size(); ++i) {
        char16_t c = name[i];
        if (c < 0x20) return false;
        switch (c) {
        case u'<':
        case u'>':
        case u':':
        case u'"':
        case u'|':
        case u'?':
        case u'*':
            return false;
        default:
            break;
        }
        // host names are UTF-8: a lone surrogate has no spelling there
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 >= name.size() || name[i + 1] < 0xDC00 || name[i + 1] > 0xDFFF) return false;
            ++i;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            return false;
        }
    }
    return true;
}

// Appends "/name" to a host folder's path. The host path is built as text
// and made a path by the callers that need one, as a path splits itself
// again at each change.
void AppendName(std::string& host, std::string_view name) {
    if (host.empty() || host.back() != '/') host += '/';
    host += name;
}

// A component's UTF-8 spelling in a text kept for the whole path, so that
// each component costs no text of its own. ValidComponent has passed over
// lone surrogates: every pair is whole.
void AssignUtf8(std::string& out, std::u16string_view text) {
    out.clear();
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size()) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        }
        AppendUtf8(out, c);
    }
}

// An entry's name against a folded name: an ASCII name folds unit by unit,
// without building its folded text.
bool SameFolded(std::string_view entry, const std::u16string& want) {
    if (entry.size() == want.size()) {
        bool ascii = true;
        for (size_t i = 0; i < entry.size() && ascii; ++i) {
            auto c = static_cast<unsigned char>(entry[i]);
            if (c >= 0x80)
                ascii = false;
            else if (UpperUnit(c) != want[i])
                return false;
        }
        if (ascii) return true;
    } else {
        bool ascii = true;
        for (char c : entry)
            if (static_cast<unsigned char>(c) >= 0x80) ascii = false;
        // an ASCII name folds to as many units as it has bytes
        if (ascii) return false;
    }
    return UpperName(Utf8ToUtf16(entry)) == want;
}

// Appends to host, a folder's path, the name of its entry that matches name
// without case: the exact spelling first, else the first match in name order
// (for a folder filled from the host with names that differ only in case).
// An entry of the exact spelling comes with its lstat in st (statted set).
// Without a match host is left as it was. The folder is read in a buffer of
// this frame: a DIR stream allocates and frees 32 KiB each time.
bool FindEntry(std::string& host, const std::string& name, struct stat& st, bool& statted) {
    statted = false;
    const size_t dirEnd = host.size();
    AppendName(host, name);
    if (::lstat(host.c_str(), &st) == 0) {
        statted = true;
        return true;
    }
    host.resize(dirEnd);
    int fd = ::open(host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    std::u16string want = UpperName(Utf8ToUtf16(name));
    std::string found;
    bool any = false;
    alignas(8) char buffer[8192];
    for (;;) {
        ssize_t got = ::getdents64(fd, buffer, sizeof buffer);
        if (got <= 0) break;
        for (ssize_t at = 0; at < got;) {
            const auto* e = reinterpret_cast<const struct dirent64*>(buffer + at);
            at += e->d_reclen;
            std::string_view n(e->d_name);
            if (n == "." || n == "..") continue;
            if (!SameFolded(n, want)) continue;
            if (!any || n < found) found = std::string(n);
            any = true;
        }
    }
    ::close(fd);
    if (any) AppendName(host, found);
    return any;
}

} // namespace

bool MapDevicePath(std::u16string_view device, MappedPath& out, DWORD& error) {
    out = MappedPath{};
    if (device.find(u'\0') != std::u16string_view::npos) {
        error = ERROR_INVALID_NAME;
        return false;
    }
    if (device.size() >= MAX_PATH) {
        error = ERROR_FILENAME_EXCED_RANGE;
        return false;
    }
    if (device.empty()) {
        error = ERROR_PATH_NOT_FOUND;
        return false;
    }
    if (device.size() >= 2 && IsSeparator(device[0]) && IsSeparator(device[1])) {
        error = ERROR_BAD_NETPATH; // \\server\share leads off the device
        return false;
    }
    files::EnsureVolumeFolders();
    // A part takes a character and its separator: no path has more parts
    // than half its limit. They live in this frame, each set as it is found
    // (an array of views would be emptied first on every call).
    struct PartAt {
        const char16_t* text;
        size_t length;
    } partsAt[MAX_PATH / 2 + 1];
    size_t count = 0;
    size_t i = 0;
    while (i <= device.size()) {
        size_t j = i;
        while (j < device.size() && !IsSeparator(device[j]))
            ++j;
        std::u16string_view part = device.substr(i, j - i);
        i = j + 1;
        if (part.empty() || part == u".") continue;
        if (part == u"..") {
            if (count) --count; // never above the root
            continue;
        }
        if (!ValidComponent(part)) {
            error = ERROR_INVALID_NAME;
            return false;
        }
        partsAt[count++] = PartAt{part.data(), part.size()};
    }
    auto partAt = [&](size_t k) { return std::u16string_view(partsAt[k].text, partsAt[k].length); };
    out.trailingSeparator = count && IsSeparator(device.back());
    const std::string& fsRoot = DeviceFsRootText();
    if (!count) {
        out.host = fsRoot;
        out.isRoot = true;
        out.parentExists = true;
        out.device.assign(1, u'\\');
        out.key.assign(1, '\\');
        return true;
    }
    bool chain = true; // every component so far exists as a folder
    std::string host = fsRoot;
    host.reserve(fsRoot.size() + 3 * device.size() + 1);
    out.device.reserve(device.size() + 1);
    std::string name;
    for (size_t k = 0; k < count; ++k) {
        AssignUtf8(name, partAt(k));
        if (name.size() > 255) {
            error = ERROR_FILENAME_EXCED_RANGE;
            return false;
        }
        if (k + 1 == count) out.parentExists = chain;
        const size_t dirEnd = host.size();
        struct stat st;
        bool statted = false;
        if (chain && FindEntry(host, name, st, statted)) {
            if (!statted && ::lstat(host.c_str(), &st) != 0) {
                chain = false;
                host.resize(dirEnd);
                AppendName(host, name);
                out.device += u'\\';
                out.device += partAt(k);
                continue;
            }
            if (S_ISLNK(st.st_mode)) {
                error = ERROR_ACCESS_DENIED; // links are not followed
                return false;
            }
            if (!S_ISDIR(st.st_mode)) chain = false;
            out.device += u'\\';
            // Found in the spelling given, or in the folder's own.
            if (statted)
                out.device += partAt(k);
            else
                out.device += Utf8ToUtf16(std::string_view(host).substr(host.rfind('/') + 1));
        } else {
            chain = false;
            out.device += u'\\';
            out.device += partAt(k);
            AppendName(host, name);
        }
    }
    out.host = std::move(host);
    // A path given without its leading separator gains one: the normalised
    // form must fit the limit too.
    if (out.device.size() >= MAX_PATH) {
        out = MappedPath{};
        error = ERROR_FILENAME_EXCED_RANGE;
        return false;
    }
    out.leaf = Utf16ToUtf8(partAt(count - 1));
    out.key = Utf16ToUtf8(UpperName(out.device));
    return true;
}

bool MapDevicePath(LPCWSTR device, std::filesystem::path& host, DWORD& error) {
    if (!device) {
        error = ERROR_INVALID_PARAMETER;
        return false;
    }
    size_t n = 0;
    while (device[n] && n < MAX_PATH)
        ++n;
    MappedPath mapped;
    if (!MapDevicePath(std::u16string_view(device, n), mapped, error)) return false;
    host = mapped.host;
    return true;
}

namespace files {

bool StatPath(const MappedPath& path, struct stat& st) {
    return ::lstat(path.host.c_str(), &st) == 0;
}

} // namespace files
} // namespace ce
