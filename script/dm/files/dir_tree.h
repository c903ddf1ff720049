// Directory walks of the DM file handlers: listings into find records,
// subdirectory probes, copy and move of the files of a pattern, deletion and
// counting of whole trees.
#pragma once

#include "comm/wire/message_buffer.h"

#include "ce/ce.h"

#include <string>

// True when an entry matching pattern is a directory other than "." and "..".
BOOL HasSubdirectory(const std::u16string& pattern);

// Appends every entry matching pattern except "." and ".." as a 560-byte find
// record; dirsOnly keeps directories only and marks those holding a
// subdirectory with kDMHasSubdirs. The count of records appended.
int ListDirectory(MB& reply, const std::u16string& pattern, BOOL dirsOnly);

// The records of folder + pattern, and with recurse those of every folder
// below; 0 when cancel is given and set.
int ListDirectoryTree(MB& reply, std::u16string folder, std::u16string pattern, BOOL recurse,
                      HANDLE cancel);

// The files of the source pattern copied (or moved) to target, a folder or a
// file name; directories are never copied, a single directory moved onto a
// missing name is renamed. 0 or the failing call's status.
DWORD CopyMoveFiles(const std::u16string& source, const std::u16string& target, BOOL failIfExists,
                    BOOL move);

// Deletes everything below folder, and folder itself with removeSelf; stops
// at the next folder with FALSE (1223) once cancel is given and set.
BOOL DeleteDirectoryTree(const std::u16string& folder, BOOL removeSelf, HANDLE cancel = nullptr);

// Counts the files and directories below folder and adds up the files'
// sizes. FALSE when a folder cannot be listed or cancel is set (1223).
BOOL CountDirectoryTree(const std::u16string& folder, DWORD* files, DWORD* dirs, ULONGLONG* size,
                        HANDLE cancel);

// Deletes a file; a read-only one refused with 5 is made writable and
// deleted again.
BOOL DeleteFileForced(const std::u16string& path);
