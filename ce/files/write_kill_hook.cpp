// Test hook: TAGSTAGE_KILL_AT_WRITE="<n>:<device path end>" ends the process
// with SIGKILL just before the n-th write (counted from 1) to any file whose
// device path ends with the given text (compared without case), so a test
// can stop the program at a chosen point of its work as a power cut would.
// It is the files' first change hook (change_hook.cpp).
#include "ce/files/internal.h"
#include "ce/runtime/case_fold.h"
#include "ce/runtime/text.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace ce::files {
namespace {

struct KillPoint {
    long count = 0;
    std::u16string tail; // upper-cased
};

const KillPoint& Point() {
    static const KillPoint point = [] {
        KillPoint p;
        const char* text = std::getenv("TAGSTAGE_KILL_AT_WRITE");
        if (!text) return p;
        char* end = nullptr;
        long n = std::strtol(text, &end, 10);
        if (n <= 0 || !end || *end != ':' || !end[1]) return p;
        p.count = n;
        p.tail = ce::UpperName(ce::Utf8ToUtf16(end + 1));
        return p;
    }();
    return point;
}

} // namespace

void KillAtChosenWrite(const MappedPath& path, Change change) {
    if (change != Change::Write) return;
    const KillPoint& point = Point();
    if (point.count == 0) return;
    std::u16string device = ce::UpperName(path.device);
    if (device.size() < point.tail.size() ||
        device.compare(device.size() - point.tail.size(), point.tail.size(), point.tail) != 0)
        return;
    static std::atomic<long> seen{0};
    if (++seen == point.count) ::kill(::getpid(), SIGKILL);
}

} // namespace ce::files
