// The package file reader: a ".pcg" holds a name=value header and the
// package's files in blocks that may be zlib streams and masked
// (docs/package-format.md).
#pragma once

#include "enrol/session.h"
#include "platform/config/name_value_list.h"
#include "platform/logged_file.h"

#include <memory>
#include <string>
#include <vector>

// Every stored byte of a masked package's data blocks is XOR-ed with it.
constexpr BYTE kPackageMask = 0x5A;
// A block yields at most this many bytes; fewer end its file.
constexpr DWORD kPackageBlockSize = 64000;
// A block's stored length is 16 bits: it holds at most this many bytes.
constexpr DWORD kPackageStoredBlockMax = 0xFFFF;
constexpr int kPackageNameChars = 130;

// Result codes of the reader.
enum : int {
    kPcgOk = 0,
    kPcgCannotOpen = -1,
    kPcgOutputOpen = -2,
    kPcgOutputWrite = -3,
    kPcgRead = -4,
    kPcgBadHeader = -6,
    kPcgInflate = -7,
    kPcgNoNumpacks = -9,
    kPcgBadVersion = -15,
};

// One created file or folder (folders end in "\"), for a later uninstall.
struct CreatedPath {
    CString path;
    WORD flags = 0;
};
// Deeper paths first (CPackageFile::AddCreatedPath).
using CreatedPathList = std::vector<CreatedPath>;

// One entry of the header's table.
struct PackageEntry {
    DWORD offset = 0;
    WORD length = 0;
    std::u16string name;
    WORD flags = 0;
};

class CPackageFile {
  public:
    explicit CPackageFile(SessionContext* context) : m_pContext(context) {}
    ~CPackageFile();
    CPackageFile(const CPackageFile&) = delete;
    CPackageFile& operator=(const CPackageFile&) = delete;

    // The preamble and the header block from the open package's read
    // position; the header list parsed, the entry table left in header after
    // the text. kPcgOk, kPcgRead, kPcgBadHeader, kPcgInflate or kPcgBadVersion.
    int ExtractHeader(std::vector<BYTE>& header);
    // Extracts the package's files: "|\" entries (the scripts) into target
    // when filter is "|\", else the others, whose folder part must equal a
    // filter that is not empty. A result code; the error text tells why.
    int ExtractFile(LPCWSTR package, LPCWSTR target, LPCWSTR filter, CreatedPathList* list);
    // One block into output (closed after a short block), through data
    // (kPackageBlockSize bytes) and read (kPackageStoredBlockMax bytes):
    // kPcgOk, kPcgOutputWrite, kPcgRead or kPcgInflate.
    int ExtractBlock(SF& output, BYTE* data, BYTE* read, const PackageEntry& entry, long base);
    // 1 when path is a folder, -1 when it was missing and created, else 0.
    static int EnsureFolder(LPCWSTR path, BOOL create);
    static void AddCreatedPath(CreatedPathList& list, LPCWSTR path, WORD flags = 0);

    // Opens the package, reads its header and closes it: kPcgOk,
    // kPcgCannotOpen when it does not open, else an ExtractHeader code.
    int ReadHeader(LPCWSTR package);
    const CString& Error() const { return m_strError; }
    void ClearError() { m_strError.Empty(); }
    const CNameValueList& Header() const { return m_header; }

  private:
    // The entry table after the header text: kPcgBadHeader when it does not fit the
    // block or names something unsafe.
    int ReadEntryTable(const std::vector<BYTE>& header, size_t at, int count,
                       std::vector<PackageEntry>& entries);
    bool Inflate(BYTE* out, ULONG* outLength, const BYTE* in, ULONG inLength);
    void SetError(LPCWSTR format, ...);
    // Opens the package for reading through a buffer as long as a block.
    BOOL OpenPackage(LPCWSTR package);
    // The buffer of a block's stored bytes (kPackageStoredBlockMax), made
    // at its first use.
    BYTE* StoredBuffer();

    SessionContext* m_pContext;
    BYTE m_bVersion = 0;
    BYTE m_bFlags = 0;
    WORD m_wHeaderLength = 0;
    WORD m_wStoredHeaderLength = 0;
    CNameValueList m_header;
    CString m_strError;
    // A block's stored bytes and what they inflate to, kept for the
    // reader's life: every block of every package it extracts reuses them.
    std::unique_ptr<BYTE[]> m_stored;
    std::unique_ptr<BYTE[]> m_block;
    // The package stream's buffer (OpenPackage); declared before m_file, so
    // the stream is closed before it is freed.
    std::unique_ptr<BYTE[]> m_readAhead;
    SF m_file;
    // Where the open package's next read starts, -1 when not known: a block
    // that follows the one before it needs no seek.
    long m_readAt = -1;
};
