// What the WinSock event watcher has done, for tests that show how it wakes.
#pragma once

namespace ce::winsock {

struct WatcherCounts {
    unsigned long long wakes = 0;    // polls ended by a call that changed what to watch
    unsigned long long timeouts = 0; // polls ended with nothing ready
    unsigned long long reports = 0;  // sockets the host reported ready
};
WatcherCounts WatcherCountsNow();

} // namespace ce::winsock
