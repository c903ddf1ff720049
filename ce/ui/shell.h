// The shell's special folders ("ceshell.dll"). The product loads the library
// by name and looks its functions up; the stand-in makes it a built-in
// library whose folders come from profile.ini [Shell] (see
// docs/device-root-shell.md).
#pragma once

#include "ce/runtime/types.h"

#define CSIDL_STARTUP 0x0007
#define CSIDL_WINDOWS 0x0024

struct SHITEMID {
    USHORT cb;
    BYTE abID[1];
};
struct ITEMIDLIST {
    SHITEMID mkid;
};
using LPITEMIDLIST = ITEMIDLIST*;
using LPCITEMIDLIST = const ITEMIDLIST*;

// The shell allocator, in the platform's interface order.
struct IMalloc {
    virtual HRESULT QueryInterface(const void* iid, void** out) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;
    virtual void* Alloc(SIZE_T bytes) = 0;
    virtual void* Realloc(void* block, SIZE_T bytes) = 0;
    virtual void Free(void* block) = 0;
    virtual SIZE_T GetSize(void* block) = 0;
    virtual int DidAlloc(void* block) = 0;
    virtual void HeapMinimize() = 0;

  protected:
    ~IMalloc() = default;
};
using LPMALLOC = IMalloc*;

// The exports' signatures, for GetProcAddress.
using SHGetSpecialFolderLocationFn = HRESULT (*)(HWND owner, int folder, LPITEMIDLIST* list);
using SHGetPathFromIDListFn = BOOL (*)(LPCITEMIDLIST list, LPWSTR path);
using SHGetMallocFn = HRESULT (*)(LPMALLOC* allocator);

namespace ce {
// Nothing calls the exports directly: users of the shell call this so that
// the built-in library is linked into their program.
bool ShellLinked();
} // namespace ce
