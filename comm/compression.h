// zlib and gzip bodies of both envelopes, and the ".tzb" block file format.
#pragma once

#include "comm/mb.h"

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
