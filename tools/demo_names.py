"""The files and certificates that the server sent a device, by name.

  python3 tools/demo_names.py RECORD DEVICE_ROOT

RECORD is the test server's --record file: each file and package the device
took is named by its answer to the file's information (message 30), once
however often it was sent, a file with its size on the device. The certificates of message 33 are named by their
subjects as the device keeps them: the root in the file that the setting
"RootCA" names (Tagstage writes it as \\Windows\\FWRootCA.cer) and the agent's
certificates in the personal store "MY" of each location. Prints one line
each; exit code 0.
"""

import json
import os
import struct
import sys

from cryptography import x509

ROOT_FILE = ("Windows", "FWRootCA.cer")
STORE_MAGIC = b"TSCERTS1"
FLAG_RESUME = 0x4000  # a device's message 30 asking to resume a download
FLAG_PACKAGE = 0x1000  # message 30 of a package


def files_sent(record):
    """(name, whether a package) of each file the device answered, in the order
    of the first answer."""
    named = {}
    try:
        with open(record, encoding="utf-8") as f:
            events = [json.loads(line) for line in f if line.strip()]
    except (OSError, ValueError):
        return []
    for ev in events:
        if ev.get("ev") != "frame" or ev.get("type") != 30 or not ev.get("f.name"):
            continue
        if ev.get("f.flags", 0) & FLAG_RESUME:
            continue
        named.setdefault(ev["f.name"], bool(ev.get("f.flags", 0) & FLAG_PACKAGE))
    return list(named.items())


def store_certificates(path):
    """The DER of each certificate of a store file (docs/device-root-security.md)."""
    with open(path, "rb") as f:
        data = f.read()
    if not data.startswith(STORE_MAGIC):
        return []
    pos, found = len(STORE_MAGIC), []
    try:
        while pos < len(data):
            (n,) = struct.unpack_from("<I", data, pos)
            found.append(data[pos + 4:pos + 4 + n])
            pos += 4 + n
            (count,) = struct.unpack_from("<I", data, pos)
            pos += 4
            for _ in range(count):
                _, size = struct.unpack_from("<II", data, pos)
                pos += 8 + size
    except struct.error:
        pass
    return found


def subject(der):
    try:
        return x509.load_der_x509_certificate(der).subject.rfc4514_string()
    except ValueError:
        return "(not a certificate)"


def lines(record, root):
    out = []
    root_file = os.path.join(root, "fs", *ROOT_FILE)
    if os.path.isfile(root_file):
        with open(root_file, "rb") as f:
            out.append("the root certificate (message 33, kind 1): \"%s\", kept as \\%s" %
                       (subject(f.read()), "\\".join(ROOT_FILE)))
    stores = os.path.join(root, "certstores")
    for location in sorted(os.listdir(stores)) if os.path.isdir(stores) else []:
        path = os.path.join(stores, location, "MY.store")
        if not os.path.isfile(path):
            continue
        for der in store_certificates(path):
            out.append("the agent's certificate (message 33, kind 4, with its key): \"%s\","
                       " in the store MY of %s" % (subject(der), location))
    for name, package in files_sent(record):
        if package:
            out.append("the package \"%s\"" % name)
            continue
        path = os.path.join(root, "fs", *name.strip("\\").split("\\"))
        size = " (%d bytes on the device)" % os.path.getsize(path) if os.path.isfile(path) else ""
        out.append("the file \"%s\"%s" % (name, size))
    return out or ["nothing"]


def main(argv):
    if len(argv) != 2:
        print("usage: python3 tools/demo_names.py RECORD DEVICE_ROOT", file=sys.stderr)
        return 2
    for line in lines(*argv):
        print("  " + line)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
