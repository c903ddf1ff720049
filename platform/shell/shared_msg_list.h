// The shared progress-message list "FW.MSGLIST": a ring of fixed-size messages
// in a named mapping, read by whatever user-interface process of the product
// is watching; this program only writes.
#pragma once

#include "ce/ce.h"

#include <cstddef>

constexpr DWORD kSharedMsgMagic = 0x31415900;
constexpr int kSharedMsgSlots = 61;
constexpr int kSharedMsgChars = 64; // with the NUL
constexpr DWORD kSharedMsgMappingBytes = 8192;
// The named lock every writer of a list takes around its message.
constexpr LPCWSTR kSharedMsgLockName = u"FW.CSharedMsgEvent";

// Header flags.
constexpr DWORD kSharedMsgSetEvent = 0x1;
constexpr DWORD kSharedMsgPostMessage = 0x2;
constexpr DWORD kSharedMsgDropOldest = 0x4;
constexpr DWORD kSharedMsgNotifyEach = 0x8;

// One slot, little-endian as every process sees it.
struct SharedMsg {
    DWORD nSequence;
    WCHAR szText[kSharedMsgChars];
};
static_assert(sizeof(SharedMsg) == 132, "slot layout");

struct SharedMsgHeader {
    DWORD dwMagic;
    BYTE nVersionA;
    BYTE nVersionB;
    WORD wPadding;
    DWORD nSequence;
    DWORD dwReserved;
    DWORD nWriteIndex;
    DWORD nReadIndex;
    DWORD nSlots;
    DWORD dwFlags;
    DWORD dwWindow; // a window handle, 32 bits in the shared layout
    DWORD nMessage;
    SharedMsg slots[kSharedMsgSlots];
};
static_assert(offsetof(SharedMsgHeader, slots) == 40, "header layout");
static_assert(sizeof(SharedMsgHeader) <= kSharedMsgMappingBytes, "mapping size");

class CSharedMsgListBase {
  public:
    virtual ~CSharedMsgListBase() = default;
    virtual BOOL Create(LPCWSTR mappingName, LPCWSTR eventName, DWORD flags, HWND window,
                        UINT message) = 0;
    virtual void Close() = 0;
};

class CSharedMsgList : public CSharedMsgListBase {
  public:
    CSharedMsgList() = default;
    CSharedMsgList(const CSharedMsgList&) = delete;
    CSharedMsgList& operator=(const CSharedMsgList&) = delete;
    ~CSharedMsgList() override;

    // TRUE when the ring is usable; a mapping that exists without the magic
    // is refused.
    BOOL Create(LPCWSTR mappingName, LPCWSTR eventName, DWORD flags, HWND window,
                UINT message) override;
    void Close() override;

    // 0 written; 2 the ring was full and may not drop; 1 the list is not open.
    int AddMessage(LPCWSTR text);
    int Put(const SharedMsg& message);

    SharedMsgHeader* m_pHeader = nullptr;
    HANDLE m_hMapping = nullptr;
    HANDLE m_hEvent = nullptr;
    BYTE m_bOwnsNotification = 0;
};
