// The file of one system store: its records, read and written whole under a
// lock between processes.
#pragma once

#include "ce/crypto/crypt32_internal.h"

#include <filesystem>
#include <map>
#include <vector>

namespace ce::crypt {

// One certificate of a store file: DER and properties.
struct Record {
    Bytes der;
    std::map<DWORD, Bytes> props;
};

// The records of a store file; none when it is absent or unreadable. A file
// read before and unchanged since (the same file, size and times) is not
// read again.
std::vector<Record> ReadStoreFile(const std::filesystem::path& file);

// The records without a read and without the lock: false unless the file is
// absent or unchanged since its last read.
bool ReadKeptStoreFile(const std::filesystem::path& file, std::vector<Record>& out);

// Replaces the file with the records in one rename: a reader sees the old
// file or the new one, never a part.
void WriteStoreFile(const std::filesystem::path& file, const std::vector<Record>& records);

// Another process may change the same store: the file is re-read and written
// under this lock, so concurrent writers do not lose each other's changes.
class StoreFileLock {
  public:
    explicit StoreFileLock(const std::filesystem::path& file);
    ~StoreFileLock();
    StoreFileLock(const StoreFileLock&) = delete;
    StoreFileLock& operator=(const StoreFileLock&) = delete;

  private:
    int fd_ = -1;
};

} // namespace ce::crypt
