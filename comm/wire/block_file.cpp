// ".tzb" block files: each block a big-endian compressed length and one zlib
// stream of at most 256 KiB input.
#include "comm/wire/compression.h"

#include "comm/wire/plain_file.h"
#include "platform/log.h"
#include "platform/scoped_handle.h"

#include "ce/ce.h"

#include <zlib.h>

#include <memory>
#include <vector>

namespace fs = comm::plainfile;

namespace {

// Both files are open for the whole run; a failure removes the destination.
struct FilePair {
    ScopedHandle in;
    ScopedHandle out;
    const WCHAR* dest;
    explicit FilePair(const WCHAR* d) : dest(d) {}
    // Closes both before a failed destination is removed.
    bool Done(bool ok) {
        in.Reset();
        out.Reset();
        if (!ok) fs::Delete(dest);
        return ok;
    }
};

bool OpenPair(const WCHAR* source, FilePair& files, int& chunk) {
    ULONGLONG size;
    if (!fs::Find(source, size)) return false;
    chunk = size < ULONGLONG(kTzbChunk) ? int(size) : kTzbChunk;
    files.in.Reset(fs::Open(source, false));
    if (!files.in) return false;
    files.out.Reset(fs::Open(files.dest, true));
    if (!files.out) return files.Done(true), false;
    return true;
}

} // namespace

bool CompressFile(const WCHAR* source, const WCHAR* dest) {
    FilePair files(dest);
    int chunk;
    if (!OpenPair(source, files, chunk)) return false;
    std::vector<BYTE> input(size_t(chunk > 0 ? chunk : 1));
    MB packed;
    for (;;) {
        long n = fs::Read(files.in.Get(), input.data(), DWORD(chunk));
        if (n < 0) {
            LogError(u"Error %d reading file %s", GetLastError(), source);
            return files.Done(false);
        }
        if (n == 0) return files.Done(true);
        if (!CompressBuffer(packed, input.data(), int(n), 6, 0)) {
            LogError(u"Error compressing file %s", source);
            return files.Done(false);
        }
        BYTE length[4];
        WriteBE32(length, DWORD(packed.Length()));
        if (!fs::Write(files.out.Get(), length, 4) ||
            !fs::Write(files.out.Get(), packed.Data(), DWORD(packed.Length()))) {
            LogError(u"Error %d writing file %s", GetLastError(), dest);
            return files.Done(false);
        }
    }
}

bool UncompressBlocks(const TzbRead& read, const TzbWrite& write, const WCHAR* source,
                      const WCHAR* dest) {
    std::vector<BYTE> block;
    std::unique_ptr<BYTE[]> plain; // taken on the first block
    for (;;) {
        BYTE head[4];
        long n = read(head, 4);
        if (n < 0) {
            LogError(u"Error %d reading file %s", GetLastError(), source);
            return false;
        }
        if (n == 0) return true;
        LONG length = n < 4 ? 0 : LONG(ReadBE32(head));
        // The format allows 1..0x80000; anything else is a damaged file.
        if (n < 4 || length < 1 || length > kTzbMaxBlock) {
            LogError(u"Invalid block size %d uncompressing file %s", length, source);
            return false;
        }
        block.resize(size_t(length));
        n = read(block.data(), DWORD(length));
        if (n < 0) {
            LogError(u"Error %d reading file %s", GetLastError(), source);
            return false;
        }
        if (n < length) {
            LogError(u"EOF reading %d bytes from file %s", length, source);
            return false;
        }
        if (!plain) plain.reset(new BYTE[kTzbChunk]);
        uLongf size = uLongf(kTzbChunk);
        if (uncompress(plain.get(), &size, block.data(), uLong(length)) != Z_OK) {
            LogError(u"Error uncompressing file %s", source);
            return false;
        }
        if (size && !write(plain.get(), DWORD(size))) {
            LogError(u"Error %d writing file %s", GetLastError(), dest);
            return false;
        }
    }
}

bool UncompressFile(const WCHAR* source, const WCHAR* dest) {
    FilePair files(dest);
    int chunk;
    if (!OpenPair(source, files, chunk)) return false;
    bool ok = UncompressBlocks(
        [&](void* b, DWORD n) { return fs::Read(files.in.Get(), b, n); },
        [&](const void* b, DWORD n) { return fs::Write(files.out.Get(), b, n); }, source, dest);
    return files.Done(ok);
}
