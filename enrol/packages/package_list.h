// The installed-package list: packages and the files the server had run,
// kept in the configuration's [ExecList] and summarised in message 22.
#pragma once

#include "comm/wire/message_buffer.h"

#include "ce/ce.h"

#include <list>
#include <utility>

enum : BYTE {
    kRecordOtherFile = 0,
    kRecordPackage = 1,
    kRecordCab = 2,
    kRecordScript = 3,
    kRecordRegFile = 4,
    kRecordProgram = 5,
};
enum : DWORD {
    kRecordBck = 1,
    kRecordNoWait = 2,
    kRecordHide = 4,
    kRecordNoUninst = 8,
};
// Names, versions and parameters are kept whole up to this length.
constexpr int kRecordTextChars = 130;

class CPackageRecord {
  public:
    CPackageRecord() = default;
    CPackageRecord(const CPackageRecord& other) { *this = other; }
    CPackageRecord& operator=(const CPackageRecord& other);
    ~CPackageRecord() = default;

    BYTE kind = kRecordOtherFile;
    DWORD flags = 0;
    WCHAR name[kRecordTextChars + 1] = {};
    WCHAR version[kRecordTextChars + 1] = {};
    // "Prm" of a program, or the version text of an installed package.
    WCHAR second[kRecordTextChars + 1] = {};
    CString deviceId;
};

// Copies at most kRecordTextChars characters; FALSE when text was longer.
BOOL CopyRecordText(WCHAR* to, LPCWSTR text);

class CPackageList {
  public:
    // Matched by name and device ID, both ignoring case; no device ID
    // matches only an empty one.
    CPackageRecord* Find(LPCWSTR name, LPCWSTR deviceId);
    void Set(const CPackageRecord& record, LPCWSTR deviceId);
    // TRUE when a record matched and was taken out.
    BOOL Remove(LPCWSTR name, LPCWSTR deviceId);
    // Rewrites [ExecList], the records named in order (comma-separated)
    // first.
    BOOL Save(LPCWSTR order);
    // One name=value string per package not hidden; TRUE when one was
    // written.
    BOOL GetInstalledSummary(MB& buffer) const;
    void Clear() { m_records.clear(); }
    const std::list<CPackageRecord>& Records() const { return m_records; }

  private:
    std::list<CPackageRecord> m_records;
};

// (name, version) pairs; equal when both texts are.
class PackagePairList {
  public:
    using Pair = std::pair<CString, CString>;
    const Pair* Find(const Pair& pair) const;
    void AddUnique(LPCWSTR name, LPCWSTR version);
    const std::list<Pair>& Pairs() const { return m_pairs; }

  private:
    std::list<Pair> m_pairs;
};
