"""Package (.pcg) builder and reader for tests, from docs/package-format.md.

  python3 -m dsserver.pcg SPEC.json OUT.pcg [DUMP]

With DUMP, the builder's own reader writes each file of the package to
DUMP/<n> (n: the 0-based number of the named entry), for a comparison with
what the device extracted.

SPEC is a JSON object:
  {"compressed": bool, "masked": bool, "packname": "...", "verstr": "...",
   "wrapver": n, "buildver": n, "header": {"k": "v"} (more header pairs),
   "entries": [{"name": "\\\\Windows\\\\a.txt", "data": "text",
                "hex": "00ff" (data as hex), "size": n (n bytes of a
                repeating pattern), "random": n (n bytes from a seeded
                generator), "flags": n, "time": FILETIME}],
   "broken": "version" | "no-numpacks" | "numpacks-over" | "name-past-block"
             | "long-name" | "bad-inflate" | "short-file" | "block-after-end"
             | "bad-offset"}

A file's data goes into blocks of at most 64000 bytes: the named entry holds
the first, continuation entries named exactly "*\\" the others; a file whose
size is a multiple of 64000 (or 0) gets an empty last block so the reader
knows where it ends.
"""

import json
import random
import struct
import sys
import zlib

MASK = 0x5A
BLOCK = 64000
COMPRESSED, MASKED = 0x01, 0x02


def _text(s):
    raw = s.encode("utf-16-le") + b"\0\0"
    return struct.pack(">I", len(raw)) + raw


def _data(entry):
    if "hex" in entry:
        return bytes.fromhex(entry["hex"])
    if "size" in entry:
        pattern = b"package data line %d\n"
        out = bytearray()
        i = 0
        while len(out) < entry["size"]:
            out += pattern % i
            i += 1
        return bytes(out[:entry["size"]])
    if "random" in entry:
        return random.Random(entry.get("seed", 7)).randbytes(entry["random"])
    return entry.get("data", "").encode("utf-8")


def _chunks(data):
    chunks = [data[i:i + BLOCK] for i in range(0, len(data), BLOCK)]
    if len(data) % BLOCK == 0:
        chunks.append(b"")
    return chunks


def build(spec):
    """The package's bytes."""
    flags = (COMPRESSED if spec.get("compressed") else 0) | (MASKED if spec.get("masked") else 0)
    broken = spec.get("broken")
    table = []      # (offset, stored, name, flags or None)
    blocks = bytearray()  # appended in place: a big package stays linear to build
    pairs = [("packname", spec.get("packname", "Pkg")),
             ("wrapver", str(spec.get("wrapver", 1))),
             ("buildver", str(spec.get("buildver", 0))),
             ("verstr", spec.get("verstr", "1.0"))]
    names = 0
    for entry in spec.get("entries", []):
        if "time" in entry:
            pairs.append(("File%d-Time" % names, str(entry["time"])))
        names += 1
        for n, chunk in enumerate(_chunks(_data(entry))):
            stored = zlib.compress(chunk) if flags & COMPRESSED else chunk
            if flags & MASKED:
                stored = bytes(b ^ MASK for b in stored)
            if broken == "bad-inflate" and flags & COMPRESSED:
                stored = stored[:2] + b"\xff\xff\xff" + stored[5:]
            name = entry["name"] if n == 0 else "*\\"
            table.append((len(blocks), len(stored), name, entry.get("flags", 0) if n == 0 else None))
            blocks += stored
    if broken == "block-after-end":
        table.append((0, 0, "*\\", None))
    count = len(table)
    if broken == "numpacks-over":
        count += 5
    if broken != "no-numpacks":
        pairs.append(("numpacks", str(count)))
    pairs += list(spec.get("header", {}).items())
    header = _text(";".join("%s=%s" % kv for kv in pairs))
    for offset, stored, name, eflags in table:
        if broken == "bad-offset":
            offset += 1 << 30
        header += struct.pack(">IHH", offset, stored, 0)
        if broken == "name-past-block" and name != "*\\":
            raw = name.encode("utf-16-le") + b"\0\0"
            header += struct.pack(">I", len(raw) + 4000) + raw
        elif broken == "long-name" and name != "*\\":
            header += _text("\\" + "n" * 140)
        else:
            header += _text(name)
        if eflags is not None:
            header += struct.pack(">H", eflags)
    stored_header = zlib.compress(header) if flags & COMPRESSED else header
    version = 2 if broken == "version" else 1
    out = struct.pack(">BBHH", version, flags, len(header), len(stored_header)) + stored_header
    out += bytes(blocks)
    if broken == "short-file":
        out = out[:len(out) - 10]
    return out


def read(data):
    """The header pairs and the files of a package: {path: bytes} in entry
    order, continuation blocks appended to their file."""
    version, flags, h, s = struct.unpack(">BBHH", data[:6])
    if version != 1:
        raise ValueError("version %d" % version)
    block = data[6:6 + s]
    header = zlib.decompress(block) if flags & COMPRESSED else block
    (count,) = struct.unpack(">I", header[:4])
    text = header[4:4 + count].decode("utf-16-le").rstrip("\0")
    pairs = dict(p.split("=", 1) for p in text.split(";") if "=" in p)
    at, base, files, current = 4 + count, 6 + s, {}, None
    for _ in range(int(pairs["numpacks"])):
        offset, stored, _reserved = struct.unpack(">IHH", header[at:at + 8])
        (n,) = struct.unpack(">I", header[at + 8:at + 12])
        name = header[at + 12:at + 12 + n].decode("utf-16-le").rstrip("\0")
        at += 12 + n + (0 if name == "*\\" else 2)
        raw = data[base + offset:base + offset + stored]
        if flags & MASKED:
            raw = bytes(b ^ MASK for b in raw)
        chunk = zlib.decompress(raw) if flags & COMPRESSED else raw
        if name != "*\\":
            current = name
            files[current] = b""
        files[current] += chunk
    return pairs, files


def main(argv=None):
    argv = sys.argv[1:] if argv is None else argv
    with open(argv[0], encoding="utf-8") as f:
        spec = json.load(f)
    data = build(spec)
    with open(argv[1], "wb") as f:
        f.write(data)
    if len(argv) > 2 and not spec.get("broken"):
        for n, content in enumerate(read(data)[1].values()):
            with open("%s/%d" % (argv[2], n), "wb") as f:
                f.write(content)
    return 0


if __name__ == "__main__":
    sys.exit(main())
