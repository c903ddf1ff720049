// Test hook: TAGSTAGE_KILL_AT_WRITE="<n>:<device path end>[:<text>]" ends the
// process with SIGKILL just before the n-th write (counted from 1) to any file
// whose device path ends with the given text (compared without case), so a
// test can stop the program at a chosen point of its work as a power cut
// would. With a text, only writes whose bytes hold it (as 8-bit text or as
// UTF-16LE) count: a file saved whole at many moments, some of them timed by
// a peer, is then stopped at the first save that carries a chosen line.
#include "ce/files/internal.h"
#include "ce/runtime/case_fold.h"
#include "ce/runtime/text.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace ce::files {
namespace {

struct KillPoint {
    long count = 0;
    std::u16string tail; // upper-cased
    std::string text;    // empty: every write counts
    std::string wideText;
};

const KillPoint& Point() {
    static const KillPoint point = [] {
        KillPoint p;
        const char* spec = std::getenv("TAGSTAGE_KILL_AT_WRITE");
        if (!spec) return p;
        char* end = nullptr;
        long n = std::strtol(spec, &end, 10);
        if (n <= 0 || !end || *end != ':' || !end[1]) return p;
        const char* tail = end + 1;
        const char* colon = std::strchr(tail, ':');
        std::string tailText = colon ? std::string(tail, colon) : std::string(tail);
        if (tailText.empty()) return p;
        if (colon) {
            p.text = colon + 1;
            for (char c : p.text) {
                p.wideText += c;
                p.wideText += '\0';
            }
        }
        p.count = n;
        p.tail = ce::UpperName(ce::Utf8ToUtf16(tailText));
        return p;
    }();
    return point;
}

bool Holds(std::string_view bytes, const KillPoint& point) {
    if (point.text.empty()) return true;
    return bytes.find(point.text) != std::string_view::npos ||
           bytes.find(point.wideText) != std::string_view::npos;
}

} // namespace

void KillAtChosenWrite(const MappedPath& path, std::string_view bytes) {
    const KillPoint& point = Point();
    if (point.count == 0) return;
    std::u16string device = ce::UpperName(path.device);
    if (device.size() < point.tail.size() ||
        device.compare(device.size() - point.tail.size(), point.tail.size(), point.tail) != 0)
        return;
    if (!Holds(bytes, point)) return;
    static std::atomic<long> seen{0};
    if (++seen == point.count) ::kill(::getpid(), SIGKILL);
}

} // namespace ce::files
