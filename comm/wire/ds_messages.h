// One class per DS message type; the frame around the bodies is DSMsg's.
// Message 22 lives with the device snapshot (comm/snapshot).
#pragma once

#include "comm/wire/ds_msg.h"
#include "comm/wire/name_value_list.h"

#include "ce/ce.h"

#include <string>
#include <vector>

class ReplyMsg : public DSMsg {
  public:
    ReplyMsg() : DSMsg(1) {}
    bool Write(MB& out, bool reply) override;
    bool Read(MB& in, bool reply) override;
    CString m_strText;
    BYTE m_bStatus = 0;
    LONG m_nAnsweredType = -1;
    BYTE m_bFinal = 0;
};

class PulseMsg : public DSMsg {
  public:
    PulseMsg() : DSMsg(3) {}
    bool Write(MB&, bool) override { return true; }
    bool Read(MB&, bool) override { return true; }
};

class ResultMsg : public DSMsg {
  public:
    ResultMsg() : DSMsg(21) {}
    bool Write(MB& out, bool reply) override;
    bool Read(MB& in, bool reply) override;
    LONG m_nCode = 0;
    LONG m_nDetail = 0;
};

class DeviceConfigMsg : public DSMsg {
  public:
    DeviceConfigMsg() : DSMsg(23) {}
    bool Write(MB& out, bool reply) override;
    bool Read(MB& in, bool reply) override;
    const WCHAR* GetName() const override { return u"DeviceConfigMsg"; }
    CWireNameValueList m_list{u'"'};
};

class DataMsg : public DSMsg {
  public:
    DataMsg() : DSMsg(24) {}
    bool Write(MB& out, bool reply) override;
    bool Read(MB& in, bool reply) override;
    LONG m_nCount = 0;
    MB m_data;
};

// A file's find-data record as the DS messages carry it.
using DSFindRecord = WIN32_FIND_DATA;

#define FILEBLOCK_NO_PATH 0x40000

class FileBlockMsg : public DSMsg {
  public:
    FileBlockMsg() : DSMsg(25) {}
    ~FileBlockMsg() override;
    bool Write(MB& out, bool reply) override;
    bool Read(MB& in, bool reply) override;
    void Clear();
    void SetData(const void* bytes, int n);
    WORD Flags() const { return HIWORD(m_dwCommand); }
    WORD Cmd() const { return LOWORD(m_dwCommand); }

    DWORD m_dwCommand = 0;
    WCHAR m_szPath[MAX_PATH] = {};
    LONG m_nBlock = 0;
    BYTE* m_pData = nullptr;
    int m_nDataLength = 0;
    int m_nDataSize = 0; // bytes allocated
    LONG m_values[3] = {};
};

class IdDataMsg : public DSMsg {
  public:
    IdDataMsg() : DSMsg(26) {}
    bool Write(MB& out, bool reply) override;
    bool Read(MB& in, bool reply) override;
    CString m_strId;
    MB m_data;
};

class DeviceMessageMsg : public DSMsg {
  public:
    DeviceMessageMsg() : DSMsg(27) {}
    bool Write(MB& out, bool reply) override;
    bool Read(MB& in, bool reply) override;
    const WCHAR* GetName() const override { return u"DeviceMessageMsg"; }
    LONG m_nStyle = 64;
    LONG m_nTimeout = 0;
    CString m_strText;
};

class NamedDataMsg : public DSMsg {
  public:
    NamedDataMsg() : DSMsg(28) {}
    bool Write(MB& out, bool reply) override;
    bool Read(MB& in, bool reply) override;
    CString m_strCommand;
    LONG m_nFlags = 0;
    LONG m_nResult = 0;
    MB m_data;
};

class StringMsg : public DSMsg {
  public:
    StringMsg() : DSMsg(29) {}
    bool Write(MB& out, bool reply) override;
    bool Read(MB& in, bool reply) override;
    CString m_strText;
};

class FileInfoMsg : public DSMsg {
  public:
    FileInfoMsg() : DSMsg(30) { m_find.dwFileAttributes = INVALID_FILE_ATTRIBUTES; }
    bool Write(MB& out, bool reply) override;
    bool Read(MB& in, bool reply) override;
    CString m_strFileName;
    LONG m_nFlags = 0;
    DSFindRecord m_find{};
    ULONGLONG m_qwFreeSpace = 0;
};

class FileListMsg : public DSMsg {
  public:
    FileListMsg() : DSMsg(31) {}
    bool Write(MB& out, bool reply) override;
    bool Read(MB& in, bool reply) override;
    void AddEntry(const DSFindRecord& record) { m_entries.push_back(record); }
    void ClearEntries() { m_entries.clear(); }
    LONG m_nMode = 0;
    CString m_strFolder;
    ULONGLONG m_qwFreeSpace = 0;
    std::vector<DSFindRecord> m_entries;
    // The message named more entries than one message may make the device
    // hold; only the first kMaxEntries are kept.
    bool m_bTooMany = false;
    static constexpr LONG kMaxEntries = 4096;
};

class IdListMsg : public DSMsg {
  public:
    IdListMsg() : DSMsg(32) {}
    bool Write(MB& out, bool reply) override;
    bool Read(MB& in, bool reply) override;
    LONG m_nValue = 0;
    CString m_strText;
    CWireNameValueList m_list{u'"'};
};

class BinaryDataMsg : public DSMsg {
  public:
    BinaryDataMsg() : DSMsg(33) {}
    bool Write(MB& out, bool reply) override;
    bool Read(MB& in, bool reply) override;
    const WCHAR* GetName() const override { return u"BinaryDataMsg"; }
    LONG m_nKind = 0;
    MB m_data;
};

class UiRequestMsg : public DSMsg {
  public:
    UiRequestMsg();
    UiRequestMsg& operator=(const UiRequestMsg& other);
    void Copy(const UiRequestMsg& other) { *this = other; }
    bool Write(MB& out, bool reply) override;
    bool Read(MB& in, bool reply) override;

    WCHAR m_szPath[MAX_PATH] = {};
    CString m_strText1;
    LONG m_nSelector = 0;
    LONG m_nValueA = -1;
    LONG m_nValueB = -1;
    LONG m_nValueC = 0;
    LONG m_nValueD = 0;
    DWORD m_dwFlags = 0;
    LONG m_legacy[4] = {};
    CString m_strText2;
    MB m_data;
    LONG m_trailing[3] = {};
    CString m_strText3;
    BYTE m_bLegacy = 0;
};

// Data blobs: how a reader takes the count.
enum class DataCount {
    ZeroIsNone,        // 22, 33: 0 no data, -1 the rest of the body, else must fit
    NotPositiveIsNone, // 24, 26, 28: 0 or less no data
};
bool ReadDataBlob(MB& in, MB& data, DataCount rule);
void WriteFreeSpace(MB& out, ULONGLONG v);
bool ReadFreeSpace(MB& in, ULONGLONG& v);

// Free bytes of the volume that holds a folder (0 when unknown).
ULONGLONG FreeSpaceForFolder(const CString& folder);
