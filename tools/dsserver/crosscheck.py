"""Line protocol for the device's format tests (stdin to stdout).

  ds LEVEL HEX        decode a DS frame, re-encode it with the same header and
                      scramble product: "OK REHEX JSON" or "ERR TEXT"
  pc KEY LEVEL HEX    the same for a PC envelope
  make NAME           "OK HEX" of a named DS case below
  makepc NAME         "OK HEX" of a named PC case below
  tzb PATH            inflate each block of a ".tzb" file: "OK BLOCKS BYTES CRC32"
  dmlog PATH          decode a recording of the DM stream pair: "OK JSON" (a list
                      of messages, see dm.py)
  replybuf PATH       decode a script's reply buffer: "OK JSON" (its entries)
"""

import json
import sys
import zlib

from . import codec, dm

# The product the device's tests scramble with.
PRODUCT = (1234 * codec.DS_MULTIPLIER) & 0xFFFFFFFF


def noise(n):
    x, out = 1, bytearray()
    for _ in range(n):
        x = (x * 1103515245 + 12345) & 0x7FFFFFFF
        out.append((x >> 16) & 0xFF)
    return bytes(out)


LONG_CONFIG = ";".join('Key%d="value %d"' % (i, i) for i in range(40))

# name: (type, fields, header keyword arguments)
DS_CASES = {
    "reply": (1, {"text": "ok", "status": 5, "answered": 22, "final": 1}, {"flags": 1, "seq": 7}),
    "pulse": (3, {}, {"seq": 9, "word16": 44}),
    "result_detail0": (21, {"code": 101}, {"seq": 1}),
    "result": (21, {"code": 106, "detail": 9}, {"seq": 2, "error": 12}),
    "config": (23, {"config": 'Server="a b";Port=1'}, {}),
    "config_gzip": (23, {"config": LONG_CONFIG}, {"flags": 0x40}),
    "config_zlib": (23, {"config": LONG_CONFIG}, {}),
    "data": (24, {"count": 2, "data": b"\x00\x00\x00\x04a\x00\x00\x00"}, {}),
    "data_reply": (24, {}, {"flags": 1}),
    "data101": (24, {"count": 1, "data": b"a" * 93}, {}),
    "fileblock": (25, {"command": 0x00010002, "path": "\\Temp\\a.cab", "block": 3,
                       "data": bytes(range(16))}, {}),
    "fileblock_nopath": (25, {"command": 0x40000 | 201, "block": 0, "data": b"xyz",
                              "values": [7, 8, -9]}, {}),
    "iddata": (26, {"id": "ABC-1", "data": b"\x01\x02"}, {}),
    "devmsg": (27, {"style": 64, "timeout": 30, "text": "Hello \u00e9"}, {"flags": 2}),
    "named": (28, {"command": "run x", "flags": 1, "result": -5, "data": b"zz"}, {}),
    "string100": (29, {"text": "s" * 47}, {}),
    "string_level0": (29, {"text": "s" * 300}, {"level": 0}),
    "fileinfo": (30, {"name": "\\a.txt", "flags": 3, "attributes": 0x20, "size": 1000,
                      "write_low": 1, "write_high": 2, "create_low": 3, "create_high": 4,
                      "free": 0x123456789A}, {}),
    "filelist": (31, {"mode": 1, "folder": "\\NoSuchFolder", "free": 0,
                      "entries": [{"name": "a"}, {"name": "b.txt"}]}, {}),
    "filelist_reply": (31, {"mode": 2, "folder": "\\NoSuchFolder", "free": 0,
                            "entries": [{"name": "a", "attributes": 16, "size": 5,
                                         "write_low": 6, "write_high": 7, "create_low": 8,
                                         "create_high": 9}]}, {"flags": 1}),
    "idlist": (32, {"value": 3, "text": "log", "list": 'A="1";B=2'}, {}),
    "binary": (33, {"kind": 2, "data": b"\xff" * 10}, {}),
    "binary_noise": (33, {"kind": 1, "data": noise(200)}, {}),
    "ui_current": (100, {"path": "\\p", "text1": "t1", "selector": 0, "a": 1, "b": 2, "c": 3,
                         "d": 4, "flags": 0x10, "text2": "t2", "data": b"DD"}, {"byte10": 0}),
    "ui_legacy": (100, {"path": "\\p", "legacy": 1, "selector": 0, "flags": 1,
                        "legacy_values": [1, 2, 3, 4], "c": 5, "text2": "x"}, {"byte10": 0}),
    "plain": (21, {"code": 7}, {"level": 0, "scramble": False}),
}

# Only read by the device (it writes neither).
DS_READ_ONLY = {
    "ui_trailing": (100, {"path": "\\p", "text1": "t1", "selector": 1, "flags": 0x70,
                          "data": b"Q", "trailing": [5, 6, 7], "text3": "t3"}, {"byte10": 0}),
}

PC_CASES = {
    "plain": (5, b"abc", {}),
    "fields": (7, b"", {"flags": 0x30, "field_a": 300, "field_b": 2}),
    "body79": (9, b"b" * 79, {}),
    "body80": (9, b"b" * 80, {}),
    "scrambled": (11, b"c" * 120, {"key": 0x5C, "flags": 0x10, "field_a": 5}),
    "scrambled_plain": (11, b"hello", {"key": 0x5C}),
    "level0": (12, b"d" * 200, {"level": 0}),
    "gzip_flag_cleared": (13, b"e" * 200, {"flags": 0x40 | 0x80}),
}
PC_READ_ONLY = {
    "gzip_body": (14, b"f" * 300, {"gzip": True}),
}


def jsonable(v):
    if isinstance(v, bytes):
        return v.hex()
    if isinstance(v, dict):
        return {k: jsonable(x) for k, x in v.items()}
    if isinstance(v, list):
        return [jsonable(x) for x in v]
    return v


def make_ds(name):
    mtype, fields, kw = {**DS_CASES, **DS_READ_ONLY}[name]
    kw = dict(kw)
    return codec.encode_frame(mtype, fields, product=PRODUCT, **kw)


def make_pc(name):
    command, body, kw = {**PC_CASES, **PC_READ_ONLY}[name]
    return codec.encode_envelope(command, body, **kw)


def handle(words):
    op = words[0]
    if op == "ds":
        level, frame = int(words[1]), bytes.fromhex(words[2])
        d = codec.decode_frame(frame)
        asked = (d["flags"] & 0x0F) | (d["flags"] & codec.F_GZIP)
        body = codec.encode_body(d["type"], d["fields"], bool(d["flags"] & 1))
        again = codec.encode_frame(d["type"], None, seq=d["seq"], flags=asked,
                                   byte10=d["byte10"], error=d["error"], word16=d["word16"],
                                   level=level, scramble="product" in d,
                                   product=d.get("product"), body=body)
        return "OK %s %s" % (again.hex(), json.dumps(jsonable(d), sort_keys=True))
    if op == "pc":
        key, level, env = int(words[1]), int(words[2]), bytes.fromhex(words[3])
        m, used = codec.decode_envelope(env, key)
        again = codec.encode_envelope(m["command"], m["body"], m["flags"], m["field_a"],
                                      m["field_b"], level, key)
        return "OK %s %s" % (again.hex(), json.dumps(jsonable(m), sort_keys=True))
    if op == "make":
        return "OK " + make_ds(words[1]).hex()
    if op == "makepc":
        return "OK " + make_pc(words[1]).hex()
    if op == "tzb":
        with open(words[1], "rb") as f:
            blocks = codec.split_tzb(f.read())
        plain = b"".join(zlib.decompress(b) for b in blocks)
        return "OK %d %d %d" % (len(blocks), len(plain), zlib.crc32(plain))
    if op == "dmlog":
        with open(words[1], "rb") as f:
            messages = dm.decode_recording(f.read())
        return "OK " + json.dumps(messages, sort_keys=True)
    if op == "replybuf":
        with open(words[1], "rb") as f:
            entries = dm.decode_reply_buffer(f.read())
        return "OK " + json.dumps(entries)
    raise codec.CodecError("unknown request " + op)


def main():
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        try:
            print(handle(words))
        except (codec.CodecError, KeyError, ValueError, IndexError, OSError, zlib.error) as e:
            print("ERR %s: %s" % (type(e).__name__, e))
        sys.stdout.flush()


if __name__ == "__main__":
    main()
