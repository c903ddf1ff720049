"""Prints one section of a device's INI file, one "name=value" a line.

  python3 -m dsserver.ini_section FILE SECTION

The file may be UTF-16 (with its byte-order mark) or 8-bit text; section
names compare without case. Exit code 1 when the file or the section is
missing.
"""

import sys


def read_text(path):
    with open(path, "rb") as f:
        raw = f.read()
    if raw[:2] in (b"\xff\xfe", b"\xfe\xff"):
        return raw.decode("utf-16")
    return raw.decode("utf-8", "replace")


def section(text, name):
    """The lines of section name, or None when it is missing."""
    lines, inside, found = [], False, False
    for line in text.splitlines():
        stripped = line.strip()
        if stripped.startswith("[") and stripped.endswith("]"):
            inside = stripped[1:-1].strip().lower() == name.lower()
            found |= inside
        elif inside and stripped:
            lines.append(stripped)
    return lines if found else None


def main(argv=None):
    argv = sys.argv[1:] if argv is None else argv
    if len(argv) != 2:
        print("usage: python3 -m dsserver.ini_section FILE SECTION", file=sys.stderr)
        return 2
    try:
        lines = section(read_text(argv[0]), argv[1])
    except OSError as e:
        print("cannot read %s: %s" % (argv[0], e.strerror), file=sys.stderr)
        return 1
    if lines is None:
        print("(no [%s] section)" % argv[1])
        return 1
    print("\n".join(lines) if lines else "(empty)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
