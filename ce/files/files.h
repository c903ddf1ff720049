// The device's file system: device paths under <root>/fs/, attributes the host
// cannot hold, share modes between processes, mounted volumes, find.
#pragma once

#include "ce/runtime/case_fold.h"
#include "ce/runtime/errors.h"
#include "ce/runtime/handles.h"
#include "ce/runtime/types.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#ifndef ERROR_NEGATIVE_SEEK
#define ERROR_NEGATIVE_SEEK 131L
#endif

#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define GENERIC_EXECUTE 0x20000000u
#define GENERIC_ALL 0x10000000u

#define FILE_SHARE_READ 0x00000001u
#define FILE_SHARE_WRITE 0x00000002u

#define CREATE_NEW 1u
#define CREATE_ALWAYS 2u
#define OPEN_EXISTING 3u
#define OPEN_ALWAYS 4u
#define TRUNCATE_EXISTING 5u

#define FILE_ATTRIBUTE_READONLY 0x00000001u
#define FILE_ATTRIBUTE_HIDDEN 0x00000002u
#define FILE_ATTRIBUTE_SYSTEM 0x00000004u
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010u
#define FILE_ATTRIBUTE_ARCHIVE 0x00000020u
#define FILE_ATTRIBUTE_NORMAL 0x00000080u
#define FILE_ATTRIBUTE_TEMPORARY 0x00000100u

#define FILE_FLAG_WRITE_THROUGH 0x80000000u
#define FILE_FLAG_RANDOM_ACCESS 0x10000000u

#define INVALID_FILE_ATTRIBUTES 0xFFFFFFFFu
#define INVALID_FILE_SIZE 0xFFFFFFFFu
#define INVALID_SET_FILE_POINTER 0xFFFFFFFFu

#define FILE_BEGIN 0u
#define FILE_CURRENT 1u
#define FILE_END 2u

struct OVERLAPPED;
using LPOVERLAPPED = OVERLAPPED*;
using PLONG = LONG*;
using PULARGE_INTEGER = ULARGE_INTEGER*;

// The device's find record, byte for byte (560 bytes, no 8.3 name).
struct WIN32_FIND_DATA {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD dwOID;
    WCHAR cFileName[MAX_PATH];
};
using WIN32_FIND_DATAW = WIN32_FIND_DATA;
using LPWIN32_FIND_DATA = WIN32_FIND_DATA*;
static_assert(sizeof(WIN32_FIND_DATA) == 560, "device find record layout");

HANDLE CreateFile(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                  DWORD disposition, DWORD flagsAndAttributes, HANDLE templateFile);
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD toRead, LPDWORD read, LPOVERLAPPED overlapped);
BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD toWrite, LPDWORD written,
               LPOVERLAPPED overlapped);
DWORD SetFilePointer(HANDLE file, LONG distance, PLONG distanceHigh, DWORD method);
DWORD GetFileSize(HANDLE file, LPDWORD sizeHigh);
BOOL SetEndOfFile(HANDLE file);
BOOL FlushFileBuffers(HANDLE file);
BOOL GetFileTime(HANDLE file, LPFILETIME creation, LPFILETIME access, LPFILETIME write);
BOOL SetFileTime(HANDLE file, const FILETIME* creation, const FILETIME* access,
                 const FILETIME* write);

DWORD GetFileAttributes(LPCWSTR path);
BOOL SetFileAttributes(LPCWSTR path, DWORD attributes);
BOOL CreateDirectoryW(LPCWSTR path, LPSECURITY_ATTRIBUTES security);
// The product has its own two-argument CreateDirectory (path, flag); this one
// takes the platform's arguments so both can coexist.
inline BOOL CreateDirectory(LPCWSTR path, LPSECURITY_ATTRIBUTES security) {
    return CreateDirectoryW(path, security);
}
BOOL RemoveDirectory(LPCWSTR path);
BOOL DeleteFile(LPCWSTR path);
BOOL MoveFile(LPCWSTR from, LPCWSTR to);
// The file to takes the text of from, which goes: one rename, so to holds
// either text whole; to keeps its attributes and creation time. Both must
// exist; a read-only to fails with ERROR_ACCESS_DENIED.
BOOL DeleteAndRenameFile(LPCWSTR to, LPCWSTR from);
BOOL CopyFile(LPCWSTR from, LPCWSTR to, BOOL failIfExists);

HANDLE FindFirstFile(LPCWSTR pattern, LPWIN32_FIND_DATA data);
BOOL FindNextFile(HANDLE find, LPWIN32_FIND_DATA data);
BOOL FindClose(HANDLE find);

BOOL GetDiskFreeSpaceEx(LPCWSTR folder, PULARGE_INTEGER freeToCaller, PULARGE_INTEGER total,
                        PULARGE_INTEGER totalFree);
DWORD GetTempPath(DWORD bufferLength, LPWSTR buffer);

namespace ce {

// Maps a device path ("\Folder\file.txt") to its host path under
// DeviceFsRoot(). Existing components are found without case; missing ones
// keep the spelling given. Fails (with a Win32 code in error) for network
// paths (53), paths of MAX_PATH characters or more (206), bad names (123) and
// symbolic links (5); such paths never reach the host.
bool MapDevicePath(LPCWSTR device, std::filesystem::path& host, DWORD& error);

struct MappedPath {
    std::string host;      // under DeviceFsRoot()
    std::u16string device; // normalised: "\A\b", "\" for the root
    std::string key;       // the device path folded, names the file in the stores
    std::string leaf;      // the last component as given (UTF-8), empty for the root
    bool isRoot = false;
    bool parentExists = false; // the folder that would hold it exists
    bool trailingSeparator = false;
};
bool MapDevicePath(std::u16string_view device, MappedPath& out, DWORD& error);

// Device paths compare without case by the device's rule (UpperName of
// ce/runtime/case_fold.h); the stores key files by the upper-cased path.

// Device files opened by CreateFile by name ("UIO1:", "\VOL:"). The factory
// returns the object for a new handle, or null with a Win32 code in error.
using DeviceFileFactory =
    std::function<std::shared_ptr<KernelObject>(DWORD access, DWORD share, DWORD& error)>;
void RegisterDeviceFile(std::u16string_view name, DeviceFileFactory factory);
void UnregisterDeviceFile(std::u16string_view name);

// True when the device path names the root folder of a mounted volume.
bool IsMountedVolumeRoot(std::u16string_view device);

} // namespace ce
