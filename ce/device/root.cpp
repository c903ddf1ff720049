#include "ce/device/root.h"

#include "ce/testing/volatile_stores.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <sstream>
#include <memory>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

bool SameNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

std::string_view TrimView(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r'))
        ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r'))
        --e;
    return s.substr(b, e - b);
}

std::string Trim(std::string_view s) {
    return std::string(TrimView(s));
}

// The lines of a text as std::getline gives them, each without its CR.
std::vector<std::string> SplitLines(std::string_view text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.emplace_back(line);
        start = end + 1;
    }
    return lines;
}

std::vector<std::string> ReadLines(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return SplitLines(text.view());
}

// The whole of an open file in text; false when a read fails.
bool ReadAll(int fd, std::string& text) {
    text.clear();
    char buffer[8192];
    for (;;) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) return true;
        text.append(buffer, static_cast<size_t>(got));
    }
}

using Lines = std::shared_ptr<const std::vector<std::string>>;

std::int64_t Nanos(const timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// profile.ini as last read, kept while the file's identity, size and times
// stay the same. The file system stamps times from a coarse clock, so a
// rewrite of the same size moments after a read could carry the read's
// stamp: a file that was that young when read is read again next time, and
// its lines are split again only when its bytes differ from the last read's
// (a device whose profile is written often reads it young most times).
Lines ProfileLines(const std::string& p) {
    constexpr std::int64_t kYoung = 200 * 1000000; // ns, well above the clock's tick
    struct Cached {
        std::string path;
        dev_t dev = 0;
        ino_t ino = 0;
        off_t size = -1;
        std::int64_t mtime = 0, ctime = 0;
        bool settled = false;
        std::string text; // the bytes the lines were split from
        Lines lines;
    };
    static std::mutex lock;
    static Cached* cached = new Cached;
    // Never destroyed: looked up to the end.
    static const Lines* none = new Lines(std::make_shared<const std::vector<std::string>>());
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return *none;
    std::lock_guard<std::mutex> guard(lock);
    Cached& c = *cached;
    if (c.settled && c.path == p && c.dev == st.st_dev && c.ino == st.st_ino &&
        c.size == st.st_size && c.mtime == Nanos(st.st_mtim) && c.ctime == Nanos(st.st_ctim))
        return c.lines;
    // The times recorded are those of the file whose bytes are read.
    int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return *none;
    static std::string* scratch = new std::string;
    bool ok = ::fstat(fd, &st) == 0 && ReadAll(fd, *scratch);
    ::close(fd);
    if (!ok) {
        c.settled = false;
        return *none;
    }
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    bool same = c.lines && c.path == p && c.text == *scratch;
    c.path = p;
    c.dev = st.st_dev;
    c.ino = st.st_ino;
    c.size = st.st_size;
    c.mtime = Nanos(st.st_mtim);
    c.ctime = Nanos(st.st_ctim);
    if (!same) {
        c.text.swap(*scratch);
        c.lines = std::make_shared<const std::vector<std::string>>(SplitLines(c.text));
    }
    c.settled = std::max(c.mtime, c.ctime) < Nanos(now) - kYoung;
    return c.lines;
}

// Finds key in section; returns the line index or -1, and the section's end.
long FindKey(const std::vector<std::string>& lines, std::string_view section, std::string_view key,
             long* sectionEnd) {
    bool in = false;
    long end = -1;
    for (size_t i = 0; i < lines.size(); ++i) {
        std::string_view t = TrimView(lines[i]);
        if (!t.empty() && t[0] == '[') {
            size_t close = t.find(']');
            std::string_view name =
                t.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1);
            if (in && end < 0) end = static_cast<long>(i);
            in = SameNoCase(TrimView(name), section);
            continue;
        }
        if (!in || t.empty() || t[0] == ';' || t[0] == '#') continue;
        size_t eq = t.find('=');
        if (eq == std::string_view::npos) continue;
        if (SameNoCase(TrimView(t.substr(0, eq)), key)) return static_cast<long>(i);
    }
    if (sectionEnd) *sectionEnd = in && end < 0 ? static_cast<long>(lines.size()) : end;
    return -1;
}

class FileLock {
  public:
    explicit FileLock(const fs::path& p) {
        fd_ = ::open(p.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd_ >= 0) ::flock(fd_, LOCK_EX);
    }
    ~FileLock() {
        if (fd_ >= 0) ::close(fd_);
    }

  private:
    int fd_ = -1;
};

} // namespace

namespace ce {

namespace {
std::atomic<bool> g_volatileStores{false};
} // namespace

bool VolatileStores() {
    return g_volatileStores.load(std::memory_order_relaxed);
}

namespace testing {
void UseVolatileStores() {
    g_volatileStores.store(true, std::memory_order_relaxed);
}
} // namespace testing

// Every file and registry call asks for the root: an absolute one whose fs/
// was there is remembered, with the texts of its paths, so the next asks cost
// no system call and build no path. Each root's record is kept to the end of
// the process, unchanged, so a text handed out stays valid on every thread
// and in destructors that run at exit.
namespace {

struct KnownRoot {
    std::string env; // TAGSTAGE_DEVICE_ROOT of a remembered root, else empty
    fs::path root, fsRoot;
    std::string rootText, fsText, profileText;
};

std::atomic<const KnownRoot*> g_lastRoot{nullptr};

const KnownRoot& Record(const char* env, const fs::path& root) {
    static std::mutex lock;
    // Never destroyed, as the records themselves.
    static auto* records = new std::vector<const KnownRoot*>;
    std::lock_guard<std::mutex> guard(lock);
    for (const KnownRoot* r : *records)
        if (r->env == env && r->root.native() == root.native()) return *r;
    auto* r = new KnownRoot{env,
                            root,
                            root / "fs",
                            root.native(),
                            (root / "fs").native(),
                            (root / "profile.ini").native()};
    records->push_back(r);
    return *r;
}

const KnownRoot& CurrentRoot() {
    const char* env = std::getenv("TAGSTAGE_DEVICE_ROOT");
    if (env && !*env) env = nullptr;
    const KnownRoot* last = g_lastRoot.load(std::memory_order_acquire);
    if (last && env && last->env == env) return *last;
    fs::path root = env ? fs::path(env) : fs::path("device");
    std::error_code ec;
    if (!fs::exists(root / "fs", ec)) fs::create_directories(root / "fs", ec);
    if (env && root.is_absolute() && fs::is_directory(root / "fs", ec)) {
        const KnownRoot& known = Record(env, root);
        g_lastRoot.store(&known, std::memory_order_release);
        return known;
    }
    return Record("", fs::absolute(root, ec));
}

} // namespace

const fs::path& DeviceRoot() {
    return CurrentRoot().root;
}

const fs::path& DeviceFsRoot() {
    return CurrentRoot().fsRoot;
}

const std::string& DeviceRootText() {
    return CurrentRoot().rootText;
}

const std::string& DeviceFsRootText() {
    return CurrentRoot().fsText;
}

const std::string& DeviceProfileText() {
    return CurrentRoot().profileText;
}

std::string ProfileGet(std::string_view section, std::string_view key, std::string_view fallback) {
    Lines lines = ProfileLines(DeviceProfileText());
    long at = FindKey(*lines, section, key, nullptr);
    if (at < 0) return std::string(fallback);
    const std::string& l = (*lines)[at];
    return Trim(std::string_view(l).substr(l.find('=') + 1));
}

void ProfileGetEach(std::string_view section, const std::string_view* keys, std::string* values,
                    size_t count) {
    Lines lines = ProfileLines(DeviceProfileText());
    for (size_t i = 0; i < count; ++i) {
        long at = FindKey(*lines, section, keys[i], nullptr);
        if (at < 0) {
            values[i].clear();
            continue;
        }
        const std::string& l = (*lines)[at];
        values[i] = Trim(std::string_view(l).substr(l.find('=') + 1));
    }
}

bool ProfileHas(std::string_view section, std::string_view key) {
    return FindKey(*ProfileLines(DeviceProfileText()), section, key, nullptr) >= 0;
}

long long ProfileGetInt(std::string_view section, std::string_view key, long long fallback) {
    std::string v = ProfileGet(section, key);
    if (v.empty()) return fallback;
    char* end = nullptr;
    long long n = std::strtoll(v.c_str(), &end, 0);
    return end && *end == 0 ? n : fallback;
}

void ProfileSet(std::string_view section, std::string_view key, std::string_view value) {
    fs::path root = DeviceRoot();
    FileLock lock(root / ".profile.lock");
    auto lines = ReadLines(root / "profile.ini");
    long sectionEnd = -1;
    long at = FindKey(lines, section, key, &sectionEnd);
    std::string entry = std::string(key) + "=" + std::string(value);
    if (at >= 0) {
        lines[at] = entry;
    } else if (sectionEnd >= 0) {
        // keep blank lines that close the section after the new key
        long pos = sectionEnd;
        while (pos > 0 && Trim(lines[pos - 1]).empty())
            --pos;
        lines.insert(lines.begin() + pos, entry);
    } else {
        if (!lines.empty() && !Trim(lines.back()).empty()) lines.emplace_back();
// GCC 12 at -O3 reports a false overlap inside std::string's operator+.
#ifndef __clang__
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
        lines.push_back("[" + std::string(section) + "]");
#ifndef __clang__
#pragma GCC diagnostic pop
#endif
        lines.push_back(entry);
    }
    fs::path tmp = root / "profile.ini.tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        for (auto& l : lines)
            out << l << "\n";
    }
    fs::rename(tmp, root / "profile.ini");
}

void JournalWrite(std::string_view line) {
    std::string text(line);
    text += '\n';
    int fd = ::open((DeviceRoot() / "journal.txt").c_str(),
                    O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    ssize_t n = ::write(fd, text.data(), text.size());
    (void)n;
    ::close(fd);
}

std::string JournalRead() {
    std::ifstream in(DeviceRoot() / "journal.txt", std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

} // namespace ce
