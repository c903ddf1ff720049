// ITransportStream: the byte stream a PC connection runs over. The stream
// operations keep their usual order; only Read and Write do anything, the
// others answer E_NOTIMPL. Option 0 is the read time-out in seconds.
#pragma once

#include "ce/ce.h"

class ITransportStream {
  public:
    virtual HRESULT QueryInterface(const GUID& iid, void** object) {
        (void)iid;
        if (object) *object = nullptr;
        return E_NOINTERFACE;
    }
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;
    virtual HRESULT Read(void* buffer, ULONG size, ULONG* count) = 0;
    virtual HRESULT Write(const void* buffer, ULONG size, ULONG* count) = 0;
    virtual HRESULT Seek(LARGE_INTEGER, DWORD, ULARGE_INTEGER*) { return E_NOTIMPL; }
    virtual HRESULT SetSize(ULARGE_INTEGER) { return E_NOTIMPL; }
    virtual HRESULT CopyTo(ITransportStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) {
        return E_NOTIMPL;
    }
    virtual HRESULT Commit(DWORD) { return E_NOTIMPL; }
    virtual HRESULT Revert() { return E_NOTIMPL; }
    virtual HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) { return E_NOTIMPL; }
    virtual HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) { return E_NOTIMPL; }
    virtual HRESULT Stat(void*, DWORD) { return E_NOTIMPL; }
    virtual HRESULT Clone(ITransportStream** out) {
        if (out) *out = nullptr;
        return E_NOTIMPL;
    }
    virtual HRESULT SetOption(DWORD option, DWORD value) = 0;
    virtual HRESULT GetOption(DWORD option, DWORD* value) = 0;

  protected:
    virtual ~ITransportStream() = default;
};
