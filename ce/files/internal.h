// Pieces shared by the files area of the stand-in (not for product code).
#pragma once

#include "ce/files/files.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sqlite3.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

namespace ce::files {

// ---- files.db: the attributes, shared by every process of a device root.
class Db {
  public:
    explicit Db(const std::filesystem::path& file);
    ~Db();
    sqlite3* handle() const { return db_; }
    std::recursive_mutex& lock() { return lock_; }
    bool Exec(const char* sql);
    // The statement of a literal text, prepared once per connection and
    // handed out reset; the caller holds lock() while it uses it. Null when
    // the database is not open or the text does not compile.
    sqlite3_stmt* Prepared(const char* sql);
    // Runs a literal statement without results (BEGIN, COMMIT, ROLLBACK).
    bool Run(const char* sql);
    // The count of changes the store's writers of every process move before
    // a write and again after it ("files.changes" beside the store, mapped):
    // a row read while the count stood where it stands now is still the
    // row. False when the count cannot be mapped (nothing is kept then).
    bool Changes(std::uint64_t& now) const;
    void MoveChanges();

  private:
    sqlite3* db_ = nullptr;
    std::recursive_mutex lock_;
    std::map<const char*, sqlite3_stmt*> prepared_;
    std::uint64_t* changes_ = nullptr;
};

// Moves the store's count of changes when a write starts and when it ended.
class MovingChanges {
  public:
    explicit MovingChanges(Db& db) : db_(db) { db_.MoveChanges(); }
    ~MovingChanges() { db_.MoveChanges(); }
    MovingChanges(const MovingChanges&) = delete;
    MovingChanges& operator=(const MovingChanges&) = delete;

  private:
    Db& db_;
};
// The database of the current device root (follows TAGSTAGE_DEVICE_ROOT and
// a fork).
Db& FilesDb();

// An immediate (write-locked) transaction; rolls back unless committed.
class Transaction {
  public:
    explicit Transaction(Db& db);
    ~Transaction();
    bool Commit();

  private:
    Db& db_;
    std::lock_guard<std::recursive_mutex> guard_;
    bool open_ = false;
};

// ---- attribute store. Rows are tied to the host inode, so a row left behind
// by a change made outside the stand-in is ignored.
struct Stored {
    DWORD attributes = 0;
    std::optional<std::uint64_t> creation; // FILETIME ticks
};
Stored StoredGet(const std::string& key, const std::string& host);
void StoredSetAttributes(const std::string& key, std::uint64_t inode, DWORD attributes);
void StoredSetCreation(const std::string& key, std::uint64_t inode, std::uint64_t creation);
// Removes the row of key (and with subtree, of everything below it).
void StoredRemove(const std::string& key, bool subtree);
void StoredRename(const std::string& from, const std::string& to, bool subtree);
// The attribute bits the store keeps.
constexpr DWORD kStoredBits = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                              FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                              FILE_ATTRIBUTE_TEMPORARY;

// Who a host file is: its inode and birth time, so that a row survives a
// rename but not a replacement (inode numbers are reused at once). 0 when
// missing.
std::uint64_t IdentityOf(const std::string& host);
std::uint64_t IdentityOf(int fd);

// The attributes the device reports for an existing file or folder.
DWORD AttributesOf(const MappedPath& path, const struct stat& st);
std::uint64_t CreationOf(const MappedPath& path, const struct stat& st);

// ---- share records (shares.map in the device root).
// The longest folded key a record holds; device paths stay well below it.
constexpr size_t kShareKeyBytes = 2016;
class ShareTable;
// The record of one open: its table and slot. Empty when none was made.
struct ShareRecord {
    std::shared_ptr<ShareTable> table;
    size_t index = 0;
};
// Checks the new open against the live opens of key and, when it may go on,
// runs open (which performs the host open; false = failed with error) and
// records it. The check and the open happen under one lock of the device
// root, so two processes cannot both pass.
bool ShareOpen(const std::string& key, DWORD access, DWORD share, ShareRecord& record, DWORD& error,
               const std::function<bool(DWORD& error)>& open);
void ShareClose(const ShareRecord& record);
// Runs act (false = failed with error) under the same lock when no live open
// of key (or below it, with subtree) exists, so that no open slips in
// between; else fails with ERROR_SHARING_VIOLATION.
bool WhileUnopened(const std::string& key, bool subtree, DWORD& error,
                   const std::function<bool(DWORD& error)>& act);

// ---- volumes (profile.ini [Volumes] List).
// The folded top-level names of the mounted volumes ("STORAGE CARD").
std::vector<std::u16string> MountedVolumeNames();
// Creates the folders of the listed volumes when missing.
void EnsureVolumeFolders();
// Free and total bytes for a folder: from profile.ini [Volume <path>] when
// given, else from the host's file system.
bool SpaceOf(const std::u16string& volumeDevicePath, const std::filesystem::path& host,
             ULONGLONG& freeBytes, ULONGLONG& totalBytes, DWORD& error);

// ---- times.
std::uint64_t FileTimeFromTimespec(const struct timespec& ts);
struct timespec TimespecFromFileTime(std::uint64_t ticks);
inline std::uint64_t Ticks(const FILETIME& ft) {
    return (static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}
inline FILETIME ToFileTime(std::uint64_t ticks) {
    return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

// ---- open files (handles of CreateFile and streams of _wfopen).
class FileObject : public KernelObject {
  public:
    FileObject(int fd, DWORD access, ShareRecord share, MappedPath path);
    ~FileObject() override;
    void OnHandleClosed() override { Close(); }
    void Close();

    int fd() const { return fd_; }
    DWORD access() const { return access_; }
    const MappedPath& path() const { return path_; }

  private:
    std::mutex lock_;
    int fd_;
    DWORD access_;
    ShareRecord share_;
    pid_t owner_;
    MappedPath path_;
};

struct OpenRequest {
    DWORD access = 0;
    DWORD share = 0;
    DWORD disposition = OPEN_EXISTING;
    DWORD attributes = 0;
    bool append = false;
};
// Opens a device file as CreateFile does. existed tells whether the file was
// there before (for the 183 of OPEN_ALWAYS / CREATE_ALWAYS).
std::shared_ptr<FileObject> OpenDeviceFile(std::u16string_view path, const OpenRequest& request,
                                           bool& existed, DWORD& error);

// Device files by name; null when path is no device name; error 2 when the
// name is not registered.
bool IsDeviceName(std::u16string_view path);
std::shared_ptr<KernelObject> OpenDeviceName(std::u16string_view path, DWORD access, DWORD share,
                                             DWORD& error);

// A caller's path, cut after MAX_PATH + 1 characters (enough to refuse it).
inline std::u16string_view BoundedView(LPCWSTR s) {
    size_t n = 0;
    if (s)
        while (s[n] && n <= MAX_PATH)
            ++n;
    return std::u16string_view(s ? s : u"", n);
}

// Device wildcard matching of folded texts.
bool MatchPattern(std::u16string_view pattern, std::u16string_view name);

// lstat of a mapped path; false when it does not exist.
bool StatPath(const MappedPath& path, struct stat& st);

// ---- test seams: the hook a test sets sees each change of a file's text or
// name before it happens, with the file's mapped path and the kind of change,
// so a test can end the process between two steps. Before it, each write
// meets the kill at a chosen write that TAGSTAGE_KILL_AT_WRITE asks for
// (write_kill_hook.cpp), which also sees the bytes about to be written.
enum class Change {
    Open,   // an open for writing or truncating
    Write,  // a write to an open file
    Rename, // a move (its source) or a replacement (the file it replaces)
    Delete,
};
using ChangeHook = void (*)(const MappedPath& path, Change change);
void SetChangeHook(ChangeHook hook);
// bytes: what a write is about to put in the file (empty for other changes).
void BeforeChange(const MappedPath& path, Change change, std::string_view bytes = {});
void KillAtChosenWrite(const MappedPath& path, std::string_view bytes);

} // namespace ce::files
