#include "platform/log_mgr_registry.h"

#include "ce/testing/fresh_device.h"
#include "platform/app_key.h"
#include "ce/testing/child_process.h"

#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>

using ce::testing::ChildProcess;

namespace {

HKEY OpenLogKey() {
    WCHAR path[MAX_PATH];
    BuildAgentAppKeyPath(path, u"Log");
    HKEY key = nullptr;
    RegCreateKeyEx(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, 0x2001F, nullptr, &key, nullptr);
    return key;
}

bool LogKeyExists() {
    WCHAR path[MAX_PATH];
    BuildAgentAppKeyPath(path, u"Log");
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

void SetNumber(HKEY key, LPCWSTR name, DWORD value) {
    RegSetValueEx(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4);
}
void SetText(HKEY key, LPCWSTR name, const std::u16string& text) {
    RegSetValueEx(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                  static_cast<DWORD>((text.size() + 1) * 2));
}

// Items, then "LineN" = "line N".
void WriteQueue(int items, int next, int read, bool itemsAsText = false) {
    HKEY key = OpenLogKey();
    if (itemsAsText)
        SetText(key, u"Items", ce::Utf8ToUtf16(std::to_string(items)));
    else
        SetNumber(key, u"Items", static_cast<DWORD>(items));
    if (next) SetNumber(key, u"Next", static_cast<DWORD>(next));
    if (read) SetNumber(key, u"Read", static_cast<DWORD>(read));
    for (int i = 1; i <= items; ++i)
        SetText(key, ce::Utf8ToUtf16("Line" + std::to_string(i)).c_str(),
                ce::Utf8ToUtf16("line " + std::to_string(i)));
    RegCloseKey(key);
}

DWORD Number(LPCWSTR name) {
    HKEY key = OpenLogKey();
    DWORD value = 0, size = 4;
    RegQueryValueEx(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size);
    RegCloseKey(key);
    return value;
}

TEST(LogMgrRegistry, AnAbsentQueueIsDrainedAndCreated) {
    ce::testing::FreshDevice dev;
    CLogMgrRegistry queue;
    EXPECT_TRUE(queue.IsDrained());
    EXPECT_TRUE(LogKeyExists());
    CString line(u"old");
    EXPECT_FALSE(queue.ReadNextLine(line, TRUE));
    EXPECT_TRUE(line.IsEmpty());
}

TEST(LogMgrRegistry, HandsOutFromReadOrFromTheFirstUncommittedLine) {
    struct Case {
        BOOL restart;
        bool itemsAsText;
        const char* expect;
    };
    for (const Case& c :
         {Case{FALSE, false, "line 3"}, Case{TRUE, false, "line 2"}, Case{FALSE, true, "line 3"}}) {
        SCOPED_TRACE(c.expect);
        ce::testing::FreshDevice dev;
        WriteQueue(3, 1, 2, c.itemsAsText);
        CLogMgrRegistry queue;
        EXPECT_FALSE(queue.IsDrained());
        CString line;
        EXPECT_TRUE(queue.ReadNextLine(line, c.restart));
        EXPECT_EQ(ce::Utf16ToUtf8(line.str()), c.expect);
        EXPECT_EQ(Number(u"Read"), c.restart ? 2u : 3u);
    }
}

TEST(LogMgrRegistry, UploadSequenceDrainsAndDeletesTheQueue) {
    ce::testing::FreshDevice dev;
    WriteQueue(3, 0, 2); // two lines handed out earlier, never committed
    CLogMgrRegistry queue;
    ASSERT_FALSE(queue.IsDrained());
    std::vector<std::string> sent;
    CString line;
    for (BOOL more = queue.ReadNextLine(line, TRUE); more; more = queue.ReadNextLine(line, FALSE)) {
        sent.push_back(ce::Utf16ToUtf8(line.str()));
        BOOL remain = queue.CommitRead();
        EXPECT_EQ(remain, sent.size() < 3) << sent.size();
        if (!remain) break;
        EXPECT_EQ(Number(u"Next"), sent.size());
    }
    EXPECT_EQ(sent, (std::vector<std::string>{"line 1", "line 2", "line 3"}));
    EXPECT_FALSE(LogKeyExists()); // the last commit deleted the queue
    EXPECT_TRUE(queue.IsDrained());
}

TEST(LogMgrRegistry, AllCommittedIsDrainedAndDeleted) {
    ce::testing::FreshDevice dev;
    WriteQueue(2, 2, 2);
    CLogMgrRegistry queue;
    EXPECT_TRUE(queue.IsDrained());
    HKEY key = OpenLogKey(); // IsDrained deleted it; opening creates it empty
    DWORD items = 7, size = 4;
    EXPECT_EQ(
        RegQueryValueEx(key, u"Items", nullptr, nullptr, reinterpret_cast<BYTE*>(&items), &size),
        ERROR_FILE_NOT_FOUND);
    RegCloseKey(key);
}

// True while the thread sleeps in a futex wait, as a thread waiting for a
// kernel object of the stand-in does.
bool SleepsInAWait(pid_t tid) {
    std::ifstream f("/proc/self/task/" + std::to_string(tid) + "/syscall");
    long number = -1;
    return (f >> number) && number == SYS_futex;
}

// A writer of another process: holds the queue's lock while it fills the
// queue, as the product's other programs do.
int WriterJob() {
    HANDLE mutex = CreateMutex(nullptr, FALSE, u"$bexa.logmgr");
    if (!mutex || WaitForSingleObject(mutex, 60000) != WAIT_OBJECT_0) return 2;
    ce::testing::TellParent("held");
    ce::testing::HearParent();
    WriteQueue(2, 0, 0);
    ReleaseMutex(mutex);
    CloseHandle(mutex);
    return 0;
}
const bool g_writerJob = ce::testing::RegisterChildJob("logmgr-writer", WriterJob);

TEST(LogMgrRegistry, WaitsForAWriterOfAnotherProcess) {
    ce::testing::FreshDevice dev;
    ChildProcess writer("logmgr-writer");
    ASSERT_TRUE(writer.Started());
    ASSERT_EQ(writer.ReadLine(), "held");
    BOOL drained = TRUE;
    std::atomic<pid_t> readerTid{0};
    std::atomic<bool> readerDone{false};
    std::thread reader([&] {
        readerTid = static_cast<pid_t>(::syscall(SYS_gettid));
        CLogMgrRegistry queue;
        drained = queue.IsDrained();
        readerDone = true;
    });
    // The writer goes on once the reader waits for the lock, or has run
    // ahead without it.
    while (readerTid == 0)
        std::this_thread::yield();
    while (!readerDone && !SleepsInAWait(readerTid))
        std::this_thread::yield();
    writer.WriteLine("go");
    reader.join();
    EXPECT_EQ(writer.Wait(), 0);
    EXPECT_FALSE(drained); // it saw the whole queue, not the empty key
    CLogMgrRegistry queue;
    CString line;
    EXPECT_TRUE(queue.ReadNextLine(line, TRUE));
    EXPECT_EQ(ce::Utf16ToUtf8(line.str()), "line 1");
}

} // namespace
