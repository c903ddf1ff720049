#!/usr/bin/env python3
"""Draws the branding library's artwork: every bitmap and icon at the size and
colour depth the library's resource table promises.

  make_artwork.py OUTDIR TSResBrand.rc

Writes bmp<id>.bmp and icon<group>.ico into OUTDIR, after checking that the
resource script asks for exactly these bitmaps and icons.
"""
import math
import os
import re
import struct
import sys

from brand_table import BITMAPS

# icon group id: edge in pixels (32 bits per pixel)
ICONS = {100: 16, 230: 48}

DEEP = (18, 52, 86)
SEA = (24, 128, 160)
FOAM = (226, 244, 240)


def mix(a, b, t):
    t = max(0.0, min(1.0, t))
    return tuple(int(round(x + (y - x) * t)) for x, y in zip(a, b))


def tide(x, y, w, h, seed):
    """The house motif: a sea gradient under a breaking wave line."""
    crest = h * (0.55 + 0.18 * math.sin((x / max(w, 1)) * 2 * math.pi + seed))
    if y < crest - 1.5:
        return mix(SEA, DEEP, y / max(crest, 1))
    if y < crest + 0.5:
        return FOAM
    return mix(FOAM, SEA, (y - crest) / max(h - crest, 1))


def palette(bits):
    n = 1 << bits
    return [mix(DEEP, FOAM, i / (n - 1)) for i in range(n)]


def nearest(pal, rgb):
    return min(range(len(pal)), key=lambda i: sum((p - q) ** 2 for p, q in zip(pal[i], rgb)))


def dib_rows(w, h, bits, seed):
    """Bottom-up rows of an uncompressed DIB, each padded to 4 bytes."""
    stride = (w * bits + 31) // 32 * 4
    pal = palette(bits) if bits <= 8 else None
    cache = {}
    rows = []
    for y in reversed(range(h)):
        row = bytearray()
        if bits == 24:
            for x in range(w):
                r, g, b = tide(x, y, w, h, seed)
                row += bytes((b, g, r))
        else:
            idx = []
            for x in range(w):
                rgb = tide(x, y, w, h, seed)
                if rgb not in cache:
                    cache[rgb] = nearest(pal, rgb)
                idx.append(cache[rgb])
            if bits == 8:
                row += bytes(idx)
            else:
                idx += [0] * (len(idx) % 2)
                row += bytes((idx[i] << 4) | idx[i + 1] for i in range(0, len(idx), 2))
        row += b"\0" * (stride - len(row))
        rows.append(bytes(row))
    return b"".join(rows), pal


def bitmap_file(w, h, bits, seed):
    pixels, pal = dib_rows(w, h, bits, seed)
    colours = b"".join(bytes((b, g, r, 0)) for r, g, b in pal) if pal else b""
    info = struct.pack("<IiiHHIIiiII", 40, w, h, 1, bits, 0, len(pixels), 2835, 2835, 0, 0)
    offset = 14 + len(info) + len(colours)
    head = struct.pack("<2sIHHI", b"BM", offset + len(pixels), 0, 0, offset)
    return head + info + colours + pixels


def icon_file(edge):
    """One 32-bit image: BGRA pixels (a round drop of sea) and its AND mask."""
    pixels = bytearray()
    mask_stride = (edge + 31) // 32 * 4
    mask = bytearray()
    centre = (edge - 1) / 2
    for y in reversed(range(edge)):
        bitsrow = [0] * (mask_stride * 8)
        for x in range(edge):
            d = math.hypot(x - centre, y - centre) / (edge / 2)
            alpha = int(255 * max(0.0, min(1.0, (1.0 - d) * edge / 2)))
            r, g, b = tide(x, y, edge, edge, 1.0)
            pixels += bytes((b, g, r, alpha))
            bitsrow[x] = 1 if alpha == 0 else 0
        mask += bytes(
            sum(bitsrow[i + k] << (7 - k) for k in range(8)) for i in range(0, len(bitsrow), 8)
        )
    info = struct.pack("<IiiHHIIiiII", 40, edge, 2 * edge, 1, 32, 0, 0, 0, 0, 0, 0)
    image = info + bytes(pixels) + bytes(mask)
    entry = struct.pack("<BBBBHHII", edge % 256, edge % 256, 0, 0, 1, 32, len(image), 6 + 16)
    return struct.pack("<HHH", 0, 1, 1) + entry + image


def check_script(rc):
    text = open(rc, encoding="utf-8").read()
    bitmaps = {int(i) for i in re.findall(r"^\s*(\d+)\s+BITMAP\b", text, re.M)}
    icons = {int(i) for i in re.findall(r"^\s*(\d+)\s+ICON\b", text, re.M)}
    want = {i for ids in BITMAPS.values() for i in ids}
    if bitmaps != want or icons != set(ICONS):
        sys.exit(
            f"{rc} and the artwork table differ: bitmaps {sorted(bitmaps ^ want)}, "
            f"icons {sorted(icons ^ set(ICONS))}"
        )


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    out, rc = sys.argv[1], sys.argv[2]
    check_script(rc)
    os.makedirs(out, exist_ok=True)
    for (w, h, bits), ids in BITMAPS.items():
        for n in ids:
            with open(os.path.join(out, f"bmp{n}.bmp"), "wb") as f:
                f.write(bitmap_file(w, h, bits, seed=n % 7))
    for group, edge in ICONS.items():
        with open(os.path.join(out, f"icon{group}.ico"), "wb") as f:
            f.write(icon_file(edge))


if __name__ == "__main__":
    main()
