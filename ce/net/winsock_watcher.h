// What the WinSock event watcher has done, for tests that show how it wakes,
// and a view of the host's reports that tests can give it.
#pragma once

namespace ce::winsock {

struct WatcherCounts {
    unsigned long long wakes = 0;    // polls ended by a call that changed what to watch
    unsigned long long timeouts = 0; // polls ended with nothing ready
    unsigned long long reports = 0;  // sockets the host reported ready
    // sockets the host reported ready to a thread waiting on their event
    unsigned long long direct = 0;
    unsigned long long waits = 0; // waits that polled the sockets of their events
};
WatcherCounts WatcherCountsNow();

// Passes what the host's poll reported for each socket (the descriptor and its
// returned events) through `filter` before the watcher reads it, so that a
// test can give the watcher a view the host shows only at moments it cannot
// choose. nullptr reads the host's reports as they are.
using HostReportFilter = short (*)(int fd, short revents);
void FilterHostReports(HostReportFilter filter);

} // namespace ce::winsock
