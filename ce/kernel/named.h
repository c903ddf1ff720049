// Named kernel objects shared by the processes of one device root.
//
// Each named object is a file <root>/objects/<hex of the UTF-8 name>: a
// 4096-byte header (kind, size, the kind's shared state) followed by a
// mapping's bytes, mapped shared by every process that has it open. Every such
// process holds a shared lock on byte 0 of the file (an open-file-description
// lock, released by the kernel when the process dies); an opener that can lock
// it exclusively is alone, so the record is stale and starts afresh, and the
// last closer removes the file. <root>/objects/.lock serialises opening and
// closing. Unnamed objects use the same record on anonymous memory.
#pragma once

#include "ce/runtime/types.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace ce::detail {

enum class NamedKind : std::uint32_t { Mutex = 1, Event = 2, Mapping = 3 };

constexpr std::size_t kRecordHeaderSize = 4096;

struct RecordHeader {
    std::uint32_t magic;
    std::uint32_t kind;
    std::uint64_t dataSize;
    std::uint32_t state[16]; // the kind's shared state
};

class SharedRecord {
  public:
    virtual ~SharedRecord();
    SharedRecord() = default;
    SharedRecord(const SharedRecord&) = delete;
    SharedRecord& operator=(const SharedRecord&) = delete;

    RecordHeader* Header() const { return static_cast<RecordHeader*>(base_); }
    std::uint8_t* Data() const { return static_cast<std::uint8_t*>(base_) + kRecordHeaderSize; }
    std::uint64_t DataSize() const { return Header()->dataSize; }
    bool Named() const { return named_; }

    // The process-level lock that a mutex's owner holds (byte 1 of the
    // file); always granted for an unnamed record. Call under lock.
    bool TryLockOwnership();
    void UnlockOwnership();

    // Guards the in-process state of the derived kinds.
    std::mutex lock;

  private:
    friend struct RecordAccess;
    void* base_ = nullptr;
    std::size_t mapSize_ = 0;
    int fd_ = -1;
    bool named_ = false;
    std::string key_;
    int refs_ = 0;
};

// Finds or creates the record of `name` in this device root, with one use
// taken for the caller (adopt it with RecordRef). `make` builds
// the in-process object of the kind; `init` fills a new record's header
// state. With create false only an existing object is opened. Returns null
// with the last error set: ERROR_FILE_NOT_FOUND (open of a missing name),
// ERROR_INVALID_HANDLE (the name belongs to another kind), others from the
// host. *existed tells whether the object was already there.
std::shared_ptr<SharedRecord> OpenNamed(NamedKind kind, LPCWSTR name, bool create,
                                        std::uint64_t dataSize,
                                        const std::function<std::shared_ptr<SharedRecord>()>& make,
                                        const std::function<void(RecordHeader&)>& init,
                                        bool* existed);

// An unnamed record of this process, with one use taken.
std::shared_ptr<SharedRecord>
MakeUnnamed(NamedKind kind, std::uint64_t dataSize,
            const std::function<std::shared_ptr<SharedRecord>()>& make,
            const std::function<void(RecordHeader&)>& init);

// One more or one fewer user (a handle, a mapped view). The last one closes
// the process's share of the object.
void RetainRecord(const std::shared_ptr<SharedRecord>& record);
void ReleaseRecord(const std::shared_ptr<SharedRecord>& record);

// A counted use of a record, held by a handle or a view. Adopts the use that
// OpenNamed or MakeUnnamed took, or takes a new one with Share.
class RecordRef {
  public:
    explicit RecordRef(std::shared_ptr<SharedRecord> record) : record_(std::move(record)) {}
    static std::unique_ptr<RecordRef> Share(const std::shared_ptr<SharedRecord>& record) {
        RetainRecord(record);
        return std::make_unique<RecordRef>(record);
    }
    ~RecordRef() { ReleaseRecord(record_); }
    RecordRef(const RecordRef&) = delete;
    RecordRef& operator=(const RecordRef&) = delete;
    const std::shared_ptr<SharedRecord>& Get() const { return record_; }

  private:
    std::shared_ptr<SharedRecord> record_;
};

} // namespace ce::detail
