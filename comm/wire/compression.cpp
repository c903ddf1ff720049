#include "comm/wire/compression.h"

#include <zlib.h>

#include <cstring>

namespace {

// zlib's state of this thread, kept from buffer to buffer: setting it up
// anew for every frame costs more than compressing a small one. A reset
// stream writes the same bytes as a new one.
class KeptDeflate {
  public:
    ~KeptDeflate() {
        if (ready_) deflateEnd(&s_);
    }
    // windowBits 15 is zlib's own format (as compress2 writes it), 31 gzip.
    z_stream* Get(int level, int windowBits) {
        if (ready_ && level == level_ && windowBits == windowBits_) {
            if (deflateReset(&s_) == Z_OK) return &s_;
        }
        if (ready_) deflateEnd(&s_);
        ready_ = false;
        std::memset(&s_, 0, sizeof s_);
        // The public macro passes this library's own version and record size.
        if (deflateInit2(&s_, level, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            return nullptr;
        ready_ = true;
        level_ = level;
        windowBits_ = windowBits;
        return &s_;
    }

  private:
    z_stream s_{};
    bool ready_ = false;
    int level_ = 0;
    int windowBits_ = 0;
};

class KeptInflate {
  public:
    ~KeptInflate() {
        if (ready_) inflateEnd(&s_);
    }
    z_stream* Get() {
        if (ready_ && inflateReset(&s_) == Z_OK) return &s_;
        if (ready_) inflateEnd(&s_);
        std::memset(&s_, 0, sizeof s_);
        ready_ = inflateInit(&s_) == Z_OK;
        return ready_ ? &s_ : nullptr;
    }

  private:
    z_stream s_{};
    bool ready_ = false;
};

bool Deflate(MB& out, const void* bytes, int n, int level, int windowBits, int room) {
    thread_local KeptDeflate kept;
    z_stream* s = kept.Get(level, windowBits);
    if (!s) return false;
    s->next_in = static_cast<Bytef*>(const_cast<void*>(bytes));
    s->avail_in = uInt(n);
    s->next_out = out.Data();
    s->avail_out = uInt(room);
    if (deflate(s, Z_FINISH) != Z_STREAM_END) return false;
    out.SetLength(int(s->total_out));
    return true;
}

// Inflates one zlib stream into exactly room bytes at most; what follows
// the stream is ignored, as uncompress does.
bool Inflate(BYTE* dest, int room, const void* bytes, int n, uLongf* produced) {
    thread_local KeptInflate kept;
    z_stream* s = kept.Get();
    if (!s) return false;
    s->next_in = static_cast<Bytef*>(const_cast<void*>(bytes));
    s->avail_in = uInt(n);
    s->next_out = dest;
    s->avail_out = uInt(room);
    if (inflate(s, Z_FINISH) != Z_STREAM_END) return false;
    *produced = s->total_out;
    return true;
}

} // namespace

bool CompressBuffer(MB& out, const void* bytes, int n, int level, DWORD flags) {
    out.Empty();
    if (n < 0) return false;
    long long room = (long long)n + n / 100 + 100;
    if (room > 0x7FFFFFFF || !out.MakeRoom(int(room))) return false;
    return Deflate(out, bytes, n, level, (flags & COMPRESS_GZIP) ? 31 : 15, int(room));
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
    // An empty body goes through uncompress, which tells an empty stream from
    // one that would not fit in no room.
    if (expectedSize == 0) {
        if (uncompress(out.Data(), &size, static_cast<const Bytef*>(bytes), uLong(n)) != Z_OK)
            return false;
    } else if (!Inflate(out.Data(), expectedSize, bytes, n, &size)) {
        return false;
    }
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
