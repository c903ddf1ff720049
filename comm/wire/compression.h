// zlib and gzip bodies of both envelopes, and the ".tzb" block file format.
#pragma once

#include "comm/wire/message_buffer.h"

#include <functional>

// Same bit as the envelopes' gzip flag.
#define COMPRESS_GZIP 0x40

// Block files: a big-endian length then one zlib stream of at most
// kTzbChunk input bytes, until the end of the file.
constexpr int kTzbChunk = 0x40000;
constexpr int kTzbMaxBlock = 0x80000;

bool CompressBuffer(MB& out, const void* bytes, int n, int level, DWORD flags);
bool UncompressBuffer(MB& out, const void* bytes, int n, int expectedSize, DWORD flags);
int GzipUncompress(BYTE* dest, unsigned long* destSize, const BYTE* source,
                   unsigned long sourceSize);

bool CompressFile(const WCHAR* sourcePath, const WCHAR* destPath);
bool UncompressFile(const WCHAR* sourcePath, const WCHAR* destPath);

// The block reader behind UncompressFile: read gives a count (0 at the end,
// -1 on failure), write succeeds or fails. Logs as UncompressFile does, with
// the two paths named.
using TzbRead = std::function<long(void* buffer, DWORD n)>;
using TzbWrite = std::function<bool(const void* bytes, DWORD n)>;
bool UncompressBlocks(const TzbRead& read, const TzbWrite& write, const WCHAR* sourcePath,
                      const WCHAR* destPath);
