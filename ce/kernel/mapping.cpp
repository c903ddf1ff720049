#include "ce/kernel/mapping.h"

#include "ce/runtime/errors.h"
#include "ce/runtime/handles.h"
#include "ce/kernel/named.h"

#include <map>
#include <mutex>

namespace {

using ce::detail::NamedKind;
using ce::detail::RecordHeader;
using ce::detail::RecordRef;
using ce::detail::SharedRecord;

class MappingRecord : public SharedRecord {};

class MappingHandle : public ce::KernelObject {
  public:
    explicit MappingHandle(std::shared_ptr<SharedRecord> record) : ref_(std::move(record)) {}
    const std::shared_ptr<SharedRecord>& Record() const { return ref_.Get(); }

  private:
    RecordRef ref_;
};

// Views by address; each holds a use of its mapping.
struct Views {
    std::mutex lock;
    std::multimap<const void*, std::unique_ptr<RecordRef>> byAddress;
};

Views& TheViews() {
    static Views* views = new Views;
    return *views;
}

std::shared_ptr<SharedRecord> MakeMapping() {
    return std::make_shared<MappingRecord>();
}
void InitMapping(RecordHeader&) {}

// The view that holds `p`, or end().
std::multimap<const void*, std::unique_ptr<RecordRef>>::iterator FindView(Views& v, LPCVOID p) {
    for (auto it = v.byAddress.begin(); it != v.byAddress.end(); ++it) {
        const auto& rec = it->second->Get();
        auto* data = rec->Data();
        if (p >= data && p < data + rec->DataSize()) return it;
    }
    return v.byAddress.end();
}

} // namespace

HANDLE CreateFileMapping(HANDLE file, LPSECURITY_ATTRIBUTES, DWORD protect, DWORD maximumSizeHigh,
                         DWORD maximumSizeLow, LPCWSTR name) {
    if (file != INVALID_HANDLE_VALUE) { // mappings of files are not used on the device
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    std::uint64_t size = (static_cast<std::uint64_t>(maximumSizeHigh) << 32) | maximumSizeLow;
    if (size == 0 || size > (1ull << 31) ||
        (protect != PAGE_READWRITE && protect != PAGE_READONLY)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::shared_ptr<SharedRecord> record;
    bool existed = false;
    if (!name || !*name)
        record = ce::detail::MakeUnnamed(NamedKind::Mapping, size, MakeMapping, InitMapping);
    else
        record = ce::detail::OpenNamed(NamedKind::Mapping, name, true, size, MakeMapping,
                                       InitMapping, &existed);
    if (!record) return nullptr;
    HANDLE h = ce::NewHandle(std::make_shared<MappingHandle>(std::move(record)));
    SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return h;
}

HANDLE OpenFileMapping(DWORD, BOOL, LPCWSTR name) {
    if (!name || !*name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    bool existed = false;
    auto record = ce::detail::OpenNamed(NamedKind::Mapping, name, false, 0, MakeMapping,
                                        InitMapping, &existed);
    if (!record) return nullptr;
    return ce::NewHandle(std::make_shared<MappingHandle>(std::move(record)));
}

LPVOID MapViewOfFile(HANDLE mapping, DWORD, DWORD offsetHigh, DWORD offsetLow, SIZE_T bytes) {
    auto handle = ce::HandleAs<MappingHandle>(mapping);
    if (!handle) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    const auto& record = handle->Record();
    std::uint64_t offset = (static_cast<std::uint64_t>(offsetHigh) << 32) | offsetLow;
    if (offset >= record->DataSize() || bytes > record->DataSize() - offset) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::uint8_t* at = record->Data() + offset;
    Views& v = TheViews();
    std::lock_guard<std::mutex> guard(v.lock);
    v.byAddress.emplace(at, RecordRef::Share(record));
    return at;
}

BOOL UnmapViewOfFile(LPCVOID base) {
    std::unique_ptr<RecordRef> ref;
    {
        Views& v = TheViews();
        std::lock_guard<std::mutex> guard(v.lock);
        auto it = v.byAddress.find(base);
        if (it == v.byAddress.end()) {
            SetLastError(ERROR_INVALID_ADDRESS);
            return FALSE;
        }
        ref = std::move(it->second);
        v.byAddress.erase(it);
    }
    return TRUE; // the use goes here, outside the lock
}

BOOL FlushViewOfFile(LPCVOID base, SIZE_T) {
    Views& v = TheViews();
    std::lock_guard<std::mutex> guard(v.lock);
    if (FindView(v, base) == v.byAddress.end()) {
        SetLastError(ERROR_INVALID_ADDRESS);
        return FALSE;
    }
    return TRUE; // the bytes are the same memory in every process already
}
