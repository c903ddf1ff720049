"""Wire codec of the DS protocol (0xD5 frames) and the PC envelope (0xD6).

Written from docs/protocol.md alone; shares nothing with the device's code.
Standard library only.
"""

import struct
import zlib

# Scramble constants of the DS frame.
DS_TABLE = bytes([0x5B, 0xC3, 0x1D, 0x8E, 0x67, 0xA9, 0x34])
DS_MULTIPLIER = 0x9E3779B1
DS_SEED_XOR = 0x5A17C3E9
DS_WRITER_KEY = 0xA7
DS_READER_KEY = DS_WRITER_KEY ^ (DS_SEED_XOR & 0xFF)
PC_CONST = 0x6B

DS_MARKER = 0xD5
PC_MARKER = 0xD6
DS_HEADER = 28
DS_MAX_BODY = 0xFFFFFF
DS_MAX_FRAME = DS_HEADER + 4 + DS_MAX_BODY
PC_MAX_BODY = 0xFFFFFF
PC_MAX_ENVELOPE = PC_MAX_BODY + 32

F_REPLY, F_NO_REPLY, F_COMPRESSED, F_SCRAMBLED, F_GZIP = 0x01, 0x02, 0x10, 0x20, 0x40


class CodecError(ValueError):
    pass


# ---------------------------------------------------------------- elements

class Writer:
    def __init__(self):
        self.b = bytearray()

    def byte(self, v):
        self.b.append(v & 0xFF)
        return self

    def int32(self, v):
        self.b += struct.pack(">I", v & 0xFFFFFFFF)
        return self

    def varint(self, v):
        v &= 0xFFFFFFFF
        while True:
            c = v & 0x7F
            v >>= 7
            self.b.append(c | (0x80 if v else 0))
            if not v:
                return self

    def string(self, s):
        raw = s.encode("utf-16-le") + b"\0\0"
        self.int32(len(raw))
        self.b += raw
        return self

    def blob(self, data):
        self.int32(len(data))
        self.b += data
        return self

    def space64(self, v):
        self.b += struct.pack("<Q", v)
        return self

    def raw(self, data):
        self.b += data
        return self


class Reader:
    def __init__(self, data, pos=0):
        self.d = bytes(data)
        self.p = pos

    def left(self):
        return len(self.d) - self.p

    def take(self, n):
        if n < 0 or n > self.left():
            raise CodecError("body ends early")
        v = self.d[self.p:self.p + n]
        self.p += n
        return v

    def byte(self):
        return self.take(1)[0]

    def u32(self):
        return struct.unpack(">I", self.take(4))[0]

    def int32(self):
        return struct.unpack(">i", self.take(4))[0]

    def varint(self):
        v, shift = 0, 0
        while True:
            c = self.byte()
            if shift < 32:
                v |= (c & 0x7F) << shift
            shift += 7
            if not c & 0x80:
                return v & 0xFFFFFFFF

    def string(self):
        raw = self.take(self.int32())
        chars = []
        for i in range(0, len(raw) - 1, 2):
            c = raw[i] | (raw[i + 1] << 8)
            if c == 0:
                break
            chars.append(c)
        return struct.pack("<%dH" % len(chars), *chars).decode("utf-16-le", "surrogatepass")

    def blob(self):
        return self.take(self.int32())

    def space64(self):
        return struct.unpack("<Q", self.take(8))[0]

    def valid_string_follows(self):
        """A well-formed string at the cursor; moves past it when so."""
        if self.left() < 4:
            return False
        c = struct.unpack(">i", self.d[self.p:self.p + 4])[0]
        if c < 2 or c % 2 or c > self.left() - 4:
            return False
        raw = self.d[self.p + 4:self.p + 4 + c]
        units = [raw[i] | (raw[i + 1] << 8) for i in range(0, c, 2)]
        if units[-1] != 0 or 0 in units[:-1]:
            return False
        self.p += 4 + c
        return True


def data_blob(r, zero_is_none):
    """Data counts: 22/33 use 0 = none, -1 = rest; 24/26/28 use <= 0 = none."""
    n = r.int32()
    if zero_is_none:
        if n == 0:
            return b""
        if n == -1:
            return r.take(r.left())
        return r.take(n)
    return b"" if n <= 0 else r.take(n)


# ----------------------------------------------------------- message bodies
# Each message is a dict of its fields; encode_body/decode_body map it to
# the bytes of the body.

def _find_fields(w, e):
    for k in ("attributes", "size", "write_low", "write_high", "create_low", "create_high"):
        w.int32(e.get(k, 0))


def encode_body(mtype, m, reply):
    w = Writer()
    if mtype == 1:
        w.string(m.get("text", "")).byte(m.get("status", 0)).int32(m.get("answered", -1))
        w.byte(m.get("final", 0))
    elif mtype == 3:
        pass
    elif mtype == 21:
        w.int32(m.get("code", 0))
        if m.get("detail", 0):
            w.int32(m["detail"])
    elif mtype == 22:
        w.string(m.get("snapshot", "")).blob(m.get("data", b""))
    elif mtype == 23:
        w.string(m.get("config", ""))
    elif mtype == 24:
        if not reply:
            w.int32(m.get("count", 0)).blob(m.get("data", b""))
    elif mtype == 25:
        cmd = m.get("command", 0)
        w.int32(cmd)
        if not cmd & 0x40000:
            w.string(m.get("path", ""))
        w.int32(m.get("block", 0)).blob(m.get("data", b""))
        if cmd & 0x40000:
            for v in m.get("values", [0, 0, 0]):
                w.int32(v)
    elif mtype == 26:
        w.string('ID="%s"' % m.get("id", "")).blob(m.get("data", b""))
    elif mtype == 27:
        w.int32(m.get("style", 64)).int32(m.get("timeout", 0)).string(m.get("text", ""))
    elif mtype == 28:
        w.string(m.get("command", "")).int32(m.get("flags", 0)).int32(m.get("result", 0))
        w.blob(m.get("data", b""))
    elif mtype == 29:
        w.string(m.get("text", ""))
    elif mtype == 30:
        w.string(m.get("name", "")).int32(m.get("flags", 0))
        for k in ("attributes", "size", "write_low", "write_high", "create_low", "create_high"):
            w.int32(m.get(k, 0xFFFFFFFF if k == "attributes" else 0))
        w.space64(m.get("free", 0))
    elif mtype == 31:
        entries = m.get("entries", [])
        w.int32(m.get("mode", 0)).string(m.get("folder", "")).space64(m.get("free", 0))
        w.int32(len(entries))
        for e in entries:
            w.string(e.get("name", ""))
            if reply:
                _find_fields(w, e)
    elif mtype == 32:
        w.int32(m.get("value", 0)).string(m.get("text", "")).string(m.get("list", ""))
    elif mtype == 33:
        w.int32(m.get("kind", 0)).blob(m.get("data", b""))
    elif mtype == 100:
        _encode_ui(w, m)
    else:
        raise CodecError("no body for type %d" % mtype)
    return bytes(w.b)


def _encode_ui(w, m):
    w.string(m.get("path", ""))
    sel = m.get("selector", 0)
    flags = m.get("flags", 0)
    if m.get("legacy"):
        w.int32(sel).int32(flags & 1)
        for v in m.get("legacy_values", [0, 0, 0, 0]):
            w.int32(v)
        w.int32(m.get("c", 0))
        if sel == 0:
            w.string(m.get("text2", ""))
        return
    w.string(m.get("text1", ""))
    for k, d in (("selector", 0), ("a", -1), ("b", -1), ("c", 0), ("d", 0)):
        w.int32(m.get(k, d))
    w.int32(flags)
    if sel == 0:
        w.string(m.get("text2", ""))
    if flags & 0x10:
        w.blob(m.get("data", b""))
    if flags & 0x20:
        for v in m.get("trailing", [0, 0, 0]):
            w.int32(v)
    if flags & 0x40:
        w.string(m.get("text3", ""))


def decode_body(mtype, body, reply, frame_flags=0):
    r = Reader(body)
    m = {}
    if mtype == 1:
        m["text"], m["status"], m["answered"] = r.string(), r.byte(), r.int32()
        m["final"] = 1 if r.byte() else 0
    elif mtype == 3:
        pass
    elif mtype == 21:
        m["code"] = r.int32()
        m["detail"] = r.int32() if r.left() >= 4 else 0
    elif mtype == 22:
        m["snapshot"] = r.string()
        m["data"] = data_blob(r, True)
    elif mtype == 23:
        m["config"] = r.string()
    elif mtype == 24:
        if not reply:
            m["count"] = r.int32()
            m["data"] = data_blob(r, False)
    elif mtype == 25:
        cmd = m["command"] = r.u32()
        m["path"] = "" if cmd & 0x40000 else r.string()[:259]
        m["block"] = r.int32()
        m["data"] = r.blob()
        if cmd & 0x40000:
            m["values"] = [r.int32() if r.left() >= 4 else 0 for _ in range(3)]
    elif mtype == 26:
        text = r.string()
        m["id"] = text[4:-1] if text.startswith('ID="') and text.endswith('"') else text
        m["data"] = data_blob(r, False)
    elif mtype == 27:
        if not frame_flags & F_NO_REPLY:
            raise CodecError("message 27 needs flag 0x02")
        m["style"], m["timeout"], m["text"] = r.int32(), r.int32(), r.string()
    elif mtype == 28:
        m["command"], m["flags"], m["result"] = r.string(), r.int32(), r.int32()
        m["data"] = data_blob(r, False)
    elif mtype == 29:
        m["text"] = r.string()
    elif mtype == 30:
        m["name"], m["flags"] = r.string(), r.int32()
        for k in ("attributes", "size", "write_low", "write_high", "create_low", "create_high"):
            m[k] = r.u32()
        m["free"] = r.space64()
    elif mtype == 31:
        m["mode"], m["folder"], m["free"] = r.int32(), r.string(), r.space64()
        count = r.int32()
        entries = []
        for _ in range(max(count, 0)):
            e = {"name": r.string()[:259]}
            if reply:
                for k in ("attributes", "size", "write_low", "write_high", "create_low",
                          "create_high"):
                    e[k] = r.u32()
            entries.append(e)
        m["entries"] = entries
    elif mtype == 32:
        m["value"], m["text"], m["list"] = r.int32(), r.string(), r.string()
    elif mtype == 33:
        m["kind"] = r.int32()
        m["data"] = data_blob(r, True)
    elif mtype == 100:
        _decode_ui(r, m)
    else:
        raise CodecError("no body for type %d" % mtype)
    return m


def _decode_ui(r, m):
    m["path"] = r.string()[:259]
    probe = Reader(r.d, r.p)
    current = False
    if probe.valid_string_follows() and probe.left() >= 24:
        sel = struct.unpack(">i", probe.d[probe.p:probe.p + 4])[0]
        if -2 <= sel <= 6:
            probe.p += 24
            current = sel != 0 or probe.valid_string_follows()
    m["legacy"] = 0 if current else 1
    if current:
        m["text1"] = r.string()
        for k in ("selector", "a", "b", "c", "d"):
            m[k] = r.int32()
        flags = m["flags"] = r.u32()
        if m["selector"] == 0:
            m["text2"] = r.string()
        if flags & 0x10:
            m["data"] = r.blob()
        if flags & 0x20:
            m["trailing"] = [r.int32() for _ in range(3)]
        if flags & 0x40:
            m["text3"] = r.string()
        return
    m["selector"] = r.int32()
    m["flags"] = 1 if r.int32() else 0
    m["legacy_values"] = [r.int32() for _ in range(4)]
    m["c"] = 0
    if r.left() >= 4:
        m["c"] = r.int32()
        if m["selector"] == 0:
            m["text2"] = r.string()


# --------------------------------------------------------------- DS frames

def ds_scramble(data, key):
    return bytes(b ^ key ^ ((DS_TABLE[i % 7] * i) & 0xFF) for i, b in enumerate(data))


def ds_checksum(frame):
    return (sum(frame) - frame[24] - frame[25]) & 0xFFFF


def gzip_compress(data, level):
    c = zlib.compressobj(level, zlib.DEFLATED, 31, 8, zlib.Z_DEFAULT_STRATEGY)
    return c.compress(data) + c.flush()


def encode_frame(mtype, fields, seq=0, flags=0, byte10=1, error=0, word16=0, level=1,
                 scramble=True, product=None, body=None):
    """One DS frame. flags may carry 0x40 to ask for gzip; product is the
    scramble product P (random x multiplier), drawn when not given."""
    out_flags = flags & 0x0F
    if body is None:
        body = encode_body(mtype, fields, bool(flags & F_REPLY))
    plain_len = len(body)
    if level and plain_len > 100:
        gz = flags & F_GZIP
        packed = gzip_compress(body, level) if gz else zlib.compress(body, level)
        if 0 < len(packed) < plain_len:
            body = packed
            out_flags |= F_COMPRESSED | gz
    seed = b""
    if scramble:
        if product is None:
            import random
            product = (random.randrange(32768) * DS_MULTIPLIER) & 0xFFFFFFFF
        out_flags |= F_SCRAMBLED
        seed = struct.pack(">I", product ^ DS_SEED_XOR)
        body = ds_scramble(body, (product & 0xFF) ^ DS_WRITER_KEY)
    total = DS_HEADER + len(seed) + len(body)
    head = struct.pack(">IBBIBIBI", total, DS_MARKER, mtype, seq, byte10, out_flags, error,
                       word16) + struct.pack("<I", plain_len) + b"\0\0\0\0"
    frame = bytearray(head + seed + body)
    frame[24:26] = struct.pack(">H", ds_checksum(frame))
    return bytes(frame)


def decode_frame(frame):
    """Returns a dict: header fields, 'product' when scrambled, 'fields'."""
    frame = bytes(frame)
    if len(frame) < DS_HEADER or frame[4] != DS_MARKER:
        raise CodecError("not a DS frame")
    total, _, mtype, seq, byte10, flags, error, word16 = struct.unpack(">IBBIBIBI", frame[:20])
    plain_len = struct.unpack("<I", frame[20:24])[0]
    stored = struct.unpack(">H", frame[24:26])[0]
    least = DS_HEADER + (4 if flags & F_SCRAMBLED else 0)
    if total < least or total > len(frame) or total > DS_MAX_FRAME:
        raise CodecError("bad frame length %d" % total)
    frame = frame[:total]
    if flags & F_SCRAMBLED and stored and ds_checksum(frame) != stored:
        raise CodecError("checksum")
    body = frame[DS_HEADER:]
    res = {"type": mtype, "seq": seq, "byte10": byte10, "flags": flags, "error": error,
           "word16": word16, "checksum": stored}
    if flags & F_SCRAMBLED:
        seed = struct.unpack(">I", body[:4])[0]
        res["product"] = seed ^ DS_SEED_XOR
        body = ds_scramble(body[4:], (seed & 0xFF) ^ DS_READER_KEY)
    if flags & F_COMPRESSED:
        if plain_len < len(body) or plain_len > DS_MAX_BODY:
            raise CodecError("bad body length %d" % plain_len)
        try:
            if flags & F_GZIP:
                d = zlib.decompressobj(31)
            else:
                d = zlib.decompressobj()
            body = d.decompress(body, plain_len)
            if not d.eof:
                raise CodecError("inflate")
        except zlib.error as e:
            raise CodecError("inflate: %s" % e)
    res["fields"] = decode_body(mtype, body, bool(flags & F_REPLY), flags)
    return res


# -------------------------------------------------------------- PC envelope

def encode_envelope(command, body=b"", flags=0, field_a=0, field_b=0, level=1, key=0,
                    gzip=False):
    """One PC envelope. gzip=True compresses with the gzip wrapper, which a
    reader accepts (the device itself never writes it)."""
    c = 0x02 if key else 0
    packed = None
    if level and len(body) >= 80:
        packed = gzip_compress(body, level) if gzip else zlib.compress(body, level)
        if 0 < len(packed) < len(body):
            c |= 0x41 if gzip else 0x01
        else:
            packed = None
    flags = c | (flags & ~0xC3 & 0xFFFFFFFF)
    w = Writer().byte(PC_MARKER).byte(command).varint(flags)
    if flags & 0x20:
        w.varint(field_b)
    if flags & 0x10:
        w.varint(field_a)
    tail = Writer()
    if packed is not None:
        tail.varint(len(body)).raw(packed)
    else:
        tail.raw(body)
    rest = bytes(tail.b)
    if key:
        rest = bytes(b ^ key ^ PC_CONST for b in rest)
    env = bytes(w.b) + rest
    return struct.pack(">I", 4 + len(env)) + env


def decode_envelope(data, key=0):
    """Returns (dict, bytes consumed)."""
    data = bytes(data)
    if len(data) < 4:
        raise CodecError("short envelope")
    total = struct.unpack(">I", data[:4])[0]
    if total < 6 or total > PC_MAX_ENVELOPE or total > len(data):
        raise CodecError("bad envelope length %d" % total)
    r = Reader(data[:total], 4)
    if r.byte() != PC_MARKER:
        raise CodecError("not a PC envelope")
    m = {"command": r.byte()}
    flags = m["flags"] = r.varint()
    m["field_b"] = r.varint() if flags & 0x20 else 0
    m["field_a"] = r.varint() if flags & 0x10 else 0
    rest = data[r.p:total]
    if key and rest and flags & 0x02:
        rest = bytes(b ^ key ^ PC_CONST for b in rest)
    if flags & 0x01 and rest:
        rr = Reader(rest)
        size = rr.varint()
        if size > PC_MAX_BODY:
            raise CodecError("bad body size %d" % size)
        try:
            d = zlib.decompressobj(31 if flags & 0x40 else 15)
            body = d.decompress(rest[rr.p:], size)
        except zlib.error as e:
            raise CodecError("inflate: %s" % e)
        if not d.eof:
            raise CodecError("inflate")
        m["body"] = body
    else:
        m["body"] = rest
    return m, total


def split_tzb(data):
    """The zlib streams of a block-compressed file."""
    blocks, p = [], 0
    while p < len(data):
        if len(data) - p < 4:
            raise CodecError("cut length")
        n = struct.unpack(">i", data[p:p + 4])[0]
        if n < 1 or n > 0x80000:
            raise CodecError("bad block length %d" % n)
        if len(data) - p - 4 < n:
            raise CodecError("cut block")
        blocks.append(data[p + 4:p + 4 + n])
        p += 4 + n
    return blocks
