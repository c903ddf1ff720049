#!/usr/bin/env python3
"""An independent reader of a PE image's resource directory.

  read_resources.py TSResBrand.dll          lists every resource
  read_resources.py --check TSResBrand.dll  also checks it against the
                                            branding library's table

It shares nothing with the C++ reader: headers, sections and the three-level
directory are walked here from the file's bytes.
"""
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from brand_table import BITMAPS  # noqa: E402

RT_NAMES = {2: "BITMAP", 3: "ICON", 6: "STRING", 14: "GROUP_ICON"}


class Image:
    def __init__(self, data):
        self.data = data
        if data[:2] != b"MZ":
            raise ValueError("no MZ header")
        (pe,) = struct.unpack_from("<I", data, 0x3C)
        if data[pe:pe + 4] != b"PE\0\0":
            raise ValueError("no PE signature")
        self.machine, nsect = struct.unpack_from("<HH", data, pe + 4)
        (optsize,) = struct.unpack_from("<H", data, pe + 20)
        opt = pe + 24
        (magic,) = struct.unpack_from("<H", data, opt)
        if magic != 0x10B:
            raise ValueError("not PE32")
        (self.subsystem,) = struct.unpack_from("<H", data, opt + 68)
        (self.entry,) = struct.unpack_from("<I", data, opt + 16)
        self.os_version = struct.unpack_from("<HH", data, opt + 40)
        self.subsystem_version = struct.unpack_from("<HH", data, opt + 48)
        self.checksum_at = opt + 64
        (self.checksum,) = struct.unpack_from("<I", data, self.checksum_at)
        dirs = [struct.unpack_from("<II", data, opt + 96 + 8 * i) for i in range(3)]
        self.exports, self.imports = dirs[0][1], dirs[1][1]
        self.res_rva, self.res_size = dirs[2]
        self.sections = []
        for i in range(nsect):
            at = opt + optsize + 40 * i
            vsize, va, rawsize, rawptr = struct.unpack_from("<IIII", data, at + 8)
            (flags,) = struct.unpack_from("<I", data, at + 36)
            self.sections.append((va, max(vsize, rawsize), rawptr, vsize, flags))

    def section_of(self, rva):
        for section in self.sections:
            va, size = section[:2]
            if va <= rva < va + size:
                return section
        raise ValueError(f"rva {rva:#x} in no section")

    def offset(self, rva):
        va, _, raw = self.section_of(rva)[:3]
        return raw + rva - va

    def computed_checksum(self):
        """The image checksum: 16-bit words summed with end-around carry,
        the checksum field itself left out, plus the file length."""
        data = self.data + b"\0" * (len(self.data) & 1)
        total = 0
        for i in range(0, len(data), 2):
            if self.checksum_at <= i < self.checksum_at + 4:
                continue
            total += struct.unpack_from("<H", data, i)[0]
            total = (total & 0xFFFF) + (total >> 16)
        return ((total & 0xFFFF) + (total >> 16) + len(self.data)) & 0xFFFFFFFF

    def resources(self):
        """Yields (type, name, language, bytes) for every resource."""
        base = self.offset(self.res_rva)

        def entries(rel):
            named, ids = struct.unpack_from("<HH", self.data, base + rel + 12)
            for i in range(named + ids):
                yield struct.unpack_from("<II", self.data, base + rel + 16 + 8 * i)

        def name(raw):
            if raw & 0x80000000:
                at = base + (raw & 0x7FFFFFFF)
                (n,) = struct.unpack_from("<H", self.data, at)
                return self.data[at + 2:at + 2 + 2 * n].decode("utf-16-le")
            return raw

        for traw, toff in entries(0):
            for nraw, noff in entries(toff & 0x7FFFFFFF):
                for lang, doff in entries(noff & 0x7FFFFFFF):
                    rva, size = struct.unpack_from("<II", self.data, base + doff)
                    at = self.offset(rva)
                    yield name(traw), name(nraw), lang, self.data[at:at + size]


def strings_of_block(block_id, data):
    """(id, counted text, the character after it) of each string of a block."""
    at = 0
    for entry in range(16):
        (count,) = struct.unpack_from("<H", data, at)
        text = data[at + 2:at + 2 + 2 * count].decode("utf-16-le")
        after = data[at + 2 + 2 * count:at + 4 + 2 * count]
        if count:
            yield (block_id - 1) * 16 + entry, text, after
        at += 2 + 2 * count


def describe(rtype, rname, lang, data):
    kind = RT_NAMES.get(rtype, rtype)
    line = f"{kind:>10} {rname!s:>12} lang {lang:4d} {len(data):6d} bytes"
    if rtype in (2, 3):
        _, w, h, _, bits, comp = struct.unpack_from("<IiiHHI", data, 0)
        line += f"  {w} x {h if rtype == 2 else h // 2}, {bits} bits, compression {comp}"
    elif rtype == 14:
        _, _, count = struct.unpack_from("<HHH", data, 0)
        for i in range(count):
            w, h, _, _, _, bits, size, icon = struct.unpack_from("<BBBBHHIH", data, 6 + 14 * i)
            line += f"  icon {icon}: {w or 256} x {h or 256}, {bits} bits, {size} bytes"
    elif rtype == 6:
        for sid, text, after in strings_of_block(rname, data):
            line += f"  string {sid}: {text!r}" + (" + NUL" if after == b"\0\0" else "")
    elif isinstance(rtype, str):
        line += "  " + data.hex()
    return line


# group id -> (icon id, edge, bits, image bytes)
ICONS = {100: (2, 16, 32, 1128), 230: (1, 48, 32, 9640)}


def check(image):
    errors = []
    res = list(image.resources())
    if image.subsystem != 9:
        errors.append(f"subsystem {image.subsystem}, not Windows CE GUI (9)")
    # A Windows CE 5.0 loader takes ARM (0x1C0) or Thumb (0x1C2) images;
    # ARMv4 and ARMv5 processors run no Thumb-2 code.
    if image.machine != 0x1C0:
        errors.append(f"machine {image.machine:#x} is not ARM (0x1C0)")
    if image.os_version != (5, 0) or image.subsystem_version != (5, 0):
        errors.append(f"versions {image.os_version} and {image.subsystem_version}, not 5.0")
    if image.checksum != image.computed_checksum():
        errors.append(f"checksum {image.checksum:#x}, not {image.computed_checksum():#x}")
    if image.exports or image.imports:
        errors.append("the library exports or imports something")
    # A32 entry point (even address): mov r0, #1; bx lr, in an executable
    # section whose virtual size takes both words.
    va, _, _, vsize, flags = image.section_of(image.entry)
    at = image.offset(image.entry)
    if image.entry & 3 or image.data[at:at + 8] != bytes.fromhex("0100a0e31eff2fe1"):
        errors.append("the entry point is not the A32 code that returns TRUE")
    if not flags & 0x20000000 or image.entry + 8 > va + vsize:
        errors.append("the entry code is not all in an executable section")
    for rtype, rname, lang, _ in res:
        if lang != 1033:
            errors.append(f"{rtype}/{rname} has language {lang}")
    by_key = {(t, n): d for t, n, _, d in res}
    want_bitmaps = {i: dims for dims, ids in BITMAPS.items() for i in ids}
    have_bitmaps = {n for t, n, _, _ in res if t == 2}
    if have_bitmaps != set(want_bitmaps):
        errors.append(f"bitmap ids differ: {sorted(have_bitmaps ^ set(want_bitmaps))}")
    for bid, (w, h, bits) in want_bitmaps.items():
        data = by_key.get((2, bid))
        if data is None:
            continue
        _, bw, bh, _, bb, comp = struct.unpack_from("<IiiHHI", data, 0)
        if (bw, bh, bb, comp) != (w, h, bits, 0):
            errors.append(f"bitmap {bid}: {bw} x {bh}, {bb} bits, compression {comp}")
    for group, (icon, edge, bits, size) in ICONS.items():
        data = by_key.get((14, group))
        if data is None or struct.unpack_from("<HHH", data, 0)[2] != 1:
            errors.append(f"icon group {group} missing or not one image")
            continue
        w, h, _, _, _, b, n, i = struct.unpack_from("<BBBBHHIH", data, 6)
        img = by_key.get((3, i), b"")
        if (w, h, b, n, i, len(img)) != (edge, edge, bits, size, icon, size):
            errors.append(f"icon group {group}: icon {i} {w} x {h} {b} bits {n}/{len(img)} bytes")
    if len([1 for t, _, _, _ in res if t == 3]) != 2 or len([1 for t, _, _, _ in res if t == 14]) != 2:
        errors.append("not exactly two icons in two groups")
    if by_key.get(("CEUX", "HI_RES_AWARE")) != struct.pack("<H", 1):
        errors.append("CEUX/HI_RES_AWARE is not the 16-bit value 1")
    blocks = [n for t, n, _, _ in res if t == 6]
    if blocks != [25]:
        errors.append(f"string blocks {blocks}, not the one block of ids 384 to 399")
    else:
        found = list(strings_of_block(25, by_key[(6, 25)]))
        if found != [(399, "Remote Tidewarden: ", b"\0\0")]:
            errors.append(f"strings of block 25: {found}")
    others = {t for t, _, _, _ in res} - {2, 3, 6, 14, "CEUX"}
    if others:
        errors.append(f"unexpected resource types {others}")
    return errors


def main():
    args = sys.argv[1:]
    checking = args[:1] == ["--check"]
    if checking:
        args = args[1:]
    if len(args) != 1:
        sys.exit(__doc__)
    image = Image(open(args[0], "rb").read())
    for r in image.resources():
        print(describe(*r))
    if checking:
        errors = check(image)
        for e in errors:
            print("FAIL:", e)
        sys.exit(1 if errors else 0)


if __name__ == "__main__":
    main()
