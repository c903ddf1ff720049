#!/usr/bin/env python3
"""An independent reader and writer of the device's .reg files.

The file: "Windows Registry Editor Version 5.00", then per key an empty line,
"[path]" and its value lines, lines ending in CR LF, UTF-16LE after FF FE or
the ANSI code page (Windows-1252). Values are sorted with the one named
"Default" first, subkeys sorted, both without case.

  regfile.py check FILE DUMP   FILE must be, byte for byte, the export of the
                               tree in DUMP (the text `cedev reg dump` prints)
  regfile.py write DUMP OUT [--ansi]
                               writes the tree of DUMP as a .reg file
  regfile.py read FILE         prints the file's keys and values
"""
import re
import sys

HEADER = "Windows Registry Editor Version 5.00"
REG_SZ, REG_BINARY, REG_DWORD, REG_MULTI_SZ = 1, 3, 4, 7


def parse_quoted(text, i):
    """The string starting at text[i] == '"' in cedev's escapes; (value, end)."""
    out, i = [], i + 1
    escapes = {"\\": "\\", '"': '"', "n": "\n", "r": "\r", "t": "\t", "0": "\0"}
    while text[i] != '"':
        c = text[i]
        if c == "\\":
            e = text[i + 1]
            if e == "u":
                out.append(chr(int(text[i + 2:i + 6], 16)))
                i += 6
                continue
            out.append(escapes[e])
            i += 2
            continue
        out.append(c)
        i += 1
    return "".join(out), i + 1


def utf16(text):
    return text.encode("utf-16-le", "surrogatepass")


def parse_dump(text):
    """cedev's registry text: a list of [path, [(name, type, bytes)]]."""
    keys = []
    for line in text.splitlines():
        if not line or line.startswith(";"):
            continue
        if line.startswith("["):
            keys.append([line[1:-1], []])
            continue
        if line.startswith("@="):
            name, rest = "", line[2:]
        else:
            name, end = parse_quoted(line, 0)
            rest = line[end + 1:]
        if rest.startswith('"'):
            value = (REG_SZ, utf16(parse_quoted(rest, 0)[0] + "\0"))
        elif rest.startswith("expand:"):
            value = (2, utf16(parse_quoted(rest, 7)[0] + "\0"))
        elif rest.startswith("multi:"):
            data, i = b"", 6
            while i < len(rest) and rest[i] == '"':
                s, i = parse_quoted(rest, i)
                data += utf16(s + "\0")
                i += 1
            value = (REG_MULTI_SZ, data + b"\0\0")
        elif rest.startswith("dword:"):
            value = (REG_DWORD, int(rest[6:], 16).to_bytes(4, "little"))
        else:
            kind, hexes = rest.split(":", 1)
            vtype = REG_BINARY if kind == "hex" else int(kind[4:-1], 16)
            value = (vtype, bytes(int(h, 16) for h in hexes.split(",") if h))
        keys[-1][1].append((name,) + value)
    return keys


def fixed(vtype, data):
    """The data as the exporter lists them, with a missing terminator added."""
    if vtype == REG_SZ and b"\0\0" not in data:
        return data + b"\0\0"
    if vtype == REG_MULTI_SZ and not any(
            data[i:i + 4] == b"\0\0\0\0" for i in range(0, len(data) - 3, 2)):
        return data + b"\0\0\0\0"
    return data


def escape(text):
    return text.replace("\\", "\\\\").replace('"', '\\"')


def hex_lines(data, column):
    per_line, parts, i = max(1, 26 - column // 3), [], 0
    while i < len(data):
        chunk = data[i:i + per_line]
        i += len(chunk)
        text = ",".join("%02x" % b for b in chunk)
        parts.append(text + (",\\\r\n  " if i < len(data) else ""))
        per_line = 25
    return "".join(parts)


def export_text(keys, ansi):
    """The export of a tree: keys as parse_dump gives them, the first the root."""
    children = {}
    for path, _ in keys:
        parent = path.rsplit("\\", 1)[0]
        children.setdefault(parent.lower(), []).append(path)
    values = {path.lower(): vals for path, vals in keys}
    out = [HEADER + "\r\n"]

    def walk(path):
        out.append("\r\n[" + path + "]\r\n")
        vals = values.get(path.lower(), [])
        default = [v for v in vals if v[0] == "Default"][:1]
        rest = sorted((v for v in vals if v is not (default[0] if default else None)),
                      key=lambda v: v[0].lower())
        for name, vtype, data in default + rest:
            data = fixed(vtype, data)
            if not data:
                out.append("\r\n")
                continue
            line = "@=" if name == "Default" else '"' + escape(name) + '"='
            if vtype == REG_SZ:
                text = data.decode("utf-16-le", "surrogatepass").split("\0")[0]
                line += '"' + escape(text) + '"'
            elif vtype == REG_DWORD:
                line += "dword:%08x" % int.from_bytes(data[:4].ljust(4, b"\0"), "little")
            else:
                if vtype == REG_MULTI_SZ and ansi:
                    data = data.decode("utf-16-le", "surrogatepass").encode("cp1252", "replace")
                line += "hex:" if vtype == REG_BINARY else "hex(%d):" % vtype
                line += hex_lines(data, len(line))
            out.append(line + "\r\n")
        for child in sorted(children.get(path.lower(), []), key=str.lower):
            walk(child)

    walk(keys[0][0])
    return "".join(out)


def encode(text, ansi):
    return text.encode("cp1252", "replace") if ansi else b"\xff\xfe" + utf16(text)


def read_file(raw):
    """A .reg file: a list of [path, [(name, type, bytes)]]."""
    unicode = raw[:2] == b"\xff\xfe"
    text = raw[2:].decode("utf-16-le", "surrogatepass") if unicode else raw.decode("cp1252")
    lines = text.split("\r\n")
    if lines[0] != HEADER:
        raise ValueError("not a .reg file")
    keys, pending = [], None

    def finish(name, hexes, vtype):
        data = bytes(int(h, 16) for h in hexes.replace("\\", "").split(",") if h.strip())
        if vtype == REG_MULTI_SZ and not unicode:
            data = utf16(data.decode("cp1252"))
        keys[-1][1].append((name, vtype, data))

    for line in lines[1:]:
        if pending is not None:
            pending[1] += line.strip()
            if not line.endswith("\\"):
                finish(*pending)
                pending = None
            continue
        if not line:
            continue
        if line.startswith("["):
            keys.append([line[1:-1], []])
            continue
        if line.startswith("@="):
            name, rest = "Default", line[2:]
        else:
            i, chars = 1, []
            while line[i] != '"':
                if line[i] == "\\":
                    i += 1
                chars.append(line[i])
                i += 1
            name, rest = "".join(chars), line[i + 2:]
        if rest.startswith('"'):
            body = re.sub(r"\\(.)", r"\1", rest[1:-1])
            keys[-1][1].append((name, REG_SZ, utf16(body + "\0")))
        elif rest.startswith("dword:"):
            keys[-1][1].append((name, REG_DWORD, int(rest[6:], 16).to_bytes(4, "little")))
        else:
            kind, hexes = rest.split(":", 1)
            vtype = REG_BINARY if kind == "hex" else int(kind[4:-1])
            if hexes.endswith("\\"):
                pending = [name, hexes, vtype]
            else:
                finish(name, hexes, vtype)
    return keys


def main(argv):
    if len(argv) == 4 and argv[1] == "check":
        raw = open(argv[2], "rb").read()
        ansi = raw[:2] != b"\xff\xfe"
        expected = encode(export_text(parse_dump(open(argv[3], encoding="utf-8").read()), ansi),
                          ansi)
        if raw != expected:
            at = next((i for i, (a, b) in enumerate(zip(raw, expected)) if a != b),
                      min(len(raw), len(expected)))
            print("differs at byte %d: file %r, expected %r" %
                  (at, raw[at:at + 40], expected[at:at + 40]))
            return 1
        return 0
    if len(argv) in (4, 5) and argv[1] == "write":
        ansi = argv[4:] == ["--ansi"]
        keys = parse_dump(open(argv[2], encoding="utf-8").read())
        open(argv[3], "wb").write(encode(export_text(keys, ansi), ansi))
        return 0
    if len(argv) == 3 and argv[1] == "read":
        for path, vals in read_file(open(argv[2], "rb").read()):
            print("[%s]" % path)
            for name, vtype, data in vals:
                print("  %r type %d %s" % (name, vtype, data.hex()))
        return 0
    print(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
