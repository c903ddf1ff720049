#include "comm/wire/compression.h"

#include <zlib.h>

#include <cstring>

namespace {

bool GzipCompress(MB& out, const void* bytes, int n, int level, int room) {
    z_stream s;
    std::memset(&s, 0, sizeof s);
    // The public macro passes this library's own version and record size.
    if (deflateInit2(&s, level, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
    s.next_in = static_cast<Bytef*>(const_cast<void*>(bytes));
    s.avail_in = uInt(n);
    s.next_out = out.Data();
    s.avail_out = uInt(room);
    int rc = deflate(&s, Z_FINISH);
    uLong produced = s.total_out;
    deflateEnd(&s);
    if (rc != Z_STREAM_END) return false;
    out.SetLength(int(produced));
    return true;
}

} // namespace

bool CompressBuffer(MB& out, const void* bytes, int n, int level, DWORD flags) {
    out.Empty();
    if (n < 0) return false;
    long long room = (long long)n + n / 100 + 100;
    if (room > 0x7FFFFFFF || !out.MakeRoom(int(room))) return false;
    if (flags & COMPRESS_GZIP) return GzipCompress(out, bytes, n, level, int(room));
    uLongf size = uLongf(room);
    if (compress2(out.Data(), &size, static_cast<const Bytef*>(bytes), uLong(n), level) != Z_OK)
        return false;
    out.SetLength(int(size));
    return true;
}

bool UncompressBuffer(MB& out, const void* bytes, int n, int expectedSize, DWORD flags) {
    out.Empty();
    if (n < 0 || expectedSize < 0) return false;
    // At least one byte, so zlib always has a destination.
    if (!out.MakeRoom(expectedSize ? expectedSize : 1)) return false;
    if (flags & COMPRESS_GZIP) {
        unsigned long size = static_cast<unsigned long>(expectedSize);
        if (GzipUncompress(out.Data(), &size, static_cast<const BYTE*>(bytes),
                           static_cast<unsigned long>(n)))
            return false;
        out.SetLength(int(size));
        return true;
    }
    uLongf size = uLongf(expectedSize);
    if (uncompress(out.Data(), &size, static_cast<const Bytef*>(bytes), uLong(n)) != Z_OK)
        return false;
    out.SetLength(int(size));
    return true;
}

int GzipUncompress(BYTE* dest, unsigned long* destSize, const BYTE* source,
                   unsigned long sourceSize) {
    z_stream s;
    std::memset(&s, 0, sizeof s);
    s.next_in = const_cast<Bytef*>(source);
    s.avail_in = uInt(sourceSize);
    int rc = inflateInit2(&s, 31);
    if (rc != Z_OK) return rc;
    s.next_out = dest;
    s.avail_out = uInt(*destSize);
    rc = inflate(&s, Z_FINISH);
    if (rc == Z_STREAM_END) {
        *destSize = s.total_out;
        return inflateEnd(&s);
    }
    inflateEnd(&s);
    if (rc == Z_NEED_DICT || (rc == Z_BUF_ERROR && s.avail_in == 0)) return Z_DATA_ERROR;
    return rc;
}
