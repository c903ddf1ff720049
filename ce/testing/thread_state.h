// A test's view of its own threads: waits for another thread to block, so a
// test acts while that thread waits (a wake-up, the rest of a message)
// because it is waiting, not because a fixed time went by.
#pragma once

#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <initializer_list>
#include <string>
#include <thread>

namespace ce::testing {

inline pid_t CurrentThreadId() {
    return static_cast<pid_t>(::syscall(SYS_gettid));
}

// The scheduler's state letter of a thread of this process ('R' running,
// 'S' asleep in a wait, ...); 0 once it has ended.
inline char ThreadState(pid_t tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) return 0;
    size_t close = line.rfind(')'); // the name in parentheses may hold anything
    return close != std::string::npos && close + 2 < line.size() ? line[close + 2] : 0;
}

// True once every thread of `tids` is asleep at the same moment. A thread of
// a test that sleeps only in the wait under test is then in that wait: a lock
// it might also block on is held by a thread that runs. False when one ended
// or `limit` (a bound against a hang) went by.
inline bool WaitUntilAsleep(std::initializer_list<pid_t> tids,
                            std::chrono::seconds limit = std::chrono::seconds(300)) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        bool all = true;
        for (pid_t tid : tids) {
            char state = ThreadState(tid);
            if (state == 0) return false;
            all = all && state == 'S';
        }
        if (all) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

} // namespace ce::testing
