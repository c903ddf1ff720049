#!/usr/bin/env python3
"""Fix-ups of the resource libraries that the LLVM tools cannot express.

  pe_fixup.py res-strings FILE.res
      In every string-table block whose last entry (id % 16 == 15) ends in the
      NUL that llvm-rc /n appends, leave that NUL outside the entry's count:
      the text stays NUL-terminated for callers that take a pointer to it,
      and its counted length is the text alone.
  pe_fixup.py ce-gui FILE.dll
      Make the image a Windows CE 5.0 GUI module for ARM: machine ARM
      (0x1C0; lld-link /machine:arm writes ARMNT, 0x1C4, whose Thumb-2 code
      ARMv4 and ARMv5 processors cannot run), an A32 entry point that returns
      TRUE written over the linked one at the start of the code section,
      subsystem 9 (which lld-link does not offer) with operating-system and
      subsystem versions 5.0, no DLL characteristics (Windows CE 5.0
      predates them; the entry point needs no relocations), and the header
      checksum recomputed.
"""
import struct
import sys

RT_STRING = 6
SUBSYSTEM_WINDOWS_CE_GUI = 9
IMAGE_FILE_MACHINE_ARM = 0x1C0
# mov r0, #1; bx lr: A32 words, little-endian.
ARM_RETURN_TRUE = struct.pack("<II", 0xE3A00001, 0xE12FFF1E)


def read_id(data, at):
    """A .res type or name field: (value, next offset)."""
    (first,) = struct.unpack_from("<H", data, at)
    if first == 0xFFFF:
        return struct.unpack_from("<H", data, at + 2)[0], at + 4
    end = at
    while struct.unpack_from("<H", data, end)[0] != 0:
        end += 2
    return data[at:end].decode("utf-16-le"), end + 2


def fix_strings(path):
    data = bytearray(open(path, "rb").read())
    at = 0
    while at + 8 <= len(data):
        size, header = struct.unpack_from("<II", data, at)
        rtype, pos = read_id(data, at + 8)
        body = at + header
        if rtype == RT_STRING:
            pos = body
            for entry in range(16):
                (count,) = struct.unpack_from("<H", data, pos)
                last = pos + 2 * count
                if entry == 15 and count and struct.unpack_from("<H", data, last)[0] == 0:
                    struct.pack_into("<H", data, pos, count - 1)
                pos += 2 + 2 * count
        at = (body + size + 3) & ~3
    open(path, "wb").write(data)


def checksum(image, field):
    total = 0
    padded = image + b"\0" * (len(image) % 2)
    for i in range(0, len(padded), 2):
        if field <= i < field + 4:
            continue
        total += padded[i] | (padded[i + 1] << 8)
        total = (total & 0xFFFF) + (total >> 16)
    total = (total & 0xFFFF) + (total >> 16)
    return (total + len(image)) & 0xFFFFFFFF


def fix_subsystem(path):
    data = bytearray(open(path, "rb").read())
    (pe,) = struct.unpack_from("<I", data, 0x3C)
    if data[pe:pe + 4] != b"PE\0\0":
        sys.exit(f"{path}: not a PE image")
    struct.pack_into("<H", data, pe + 4, IMAGE_FILE_MACHINE_ARM)
    (nsect,) = struct.unpack_from("<H", data, pe + 6)
    (optsize,) = struct.unpack_from("<H", data, pe + 20)
    opt = pe + 24
    # The entry code replaces the linked Thumb code at the entry's section
    # start; the section's raw size (a whole file-alignment unit) holds it.
    (entry,) = struct.unpack_from("<I", data, opt + 16)
    for i in range(nsect):
        at = opt + optsize + 40 * i
        vsize, va, rawsize, rawptr = struct.unpack_from("<IIII", data, at + 8)
        if va <= (entry & ~1) < va + max(vsize, 1):
            if rawsize < len(ARM_RETURN_TRUE):
                sys.exit(f"{path}: no room for the entry code")
            data[rawptr:rawptr + len(ARM_RETURN_TRUE)] = ARM_RETURN_TRUE
            struct.pack_into("<I", data, at + 8, max(vsize, len(ARM_RETURN_TRUE)))
            struct.pack_into("<I", data, opt + 16, va)
            break
    else:
        sys.exit(f"{path}: the entry point is in no section")
    # Operating-system and subsystem versions 5.0.
    struct.pack_into("<HH", data, opt + 40, 5, 0)
    struct.pack_into("<HH", data, opt + 48, 5, 0)
    struct.pack_into("<H", data, opt + 68, SUBSYSTEM_WINDOWS_CE_GUI)
    struct.pack_into("<H", data, opt + 70, 0)
    struct.pack_into("<I", data, opt + 64, 0)
    struct.pack_into("<I", data, opt + 64, checksum(bytes(data), opt + 64))
    open(path, "wb").write(data)


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in ("res-strings", "ce-gui"):
        sys.exit(__doc__)
    (fix_strings if sys.argv[1] == "res-strings" else fix_subsystem)(sys.argv[2])


if __name__ == "__main__":
    main()
