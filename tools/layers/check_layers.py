#!/usr/bin/env python3
"""Fails when a source file includes a header of a layer above its own.

The layers, lowest first: ce, platform, comm, script, enrol. Inside platform,
comm, script and enrol the folders are layered too (see RANKS). ssh/ stands
beside them and may use only ce and platform's log; its folders are floors
ranked the same way. Product code outside ce/ reaches the
stand-in through ce/ce.h alone. tools/ and the end-to-end tests/ may include
anything; a folder's own tests/, fuzz/ and bench/ files sit in the folder's
layer, and a layer's testing/ helpers serve all of its folders. Tests may use
the test tools' headers of tools/testing/.

    check_layers.py ROOT     prints each upward include, exits 1 if any
"""
import os
import re
import sys

# Folder prefix -> rank. A file may include a header of its own folder or of
# a folder with a lower rank; the longest matching prefix gives a file's
# folder.
RANKS = {
    "ce": 0,
    "platform": 10,
    "platform/config": 11,
    "platform/shell": 11,
    "platform/net": 12,
    "platform/device": 13,
    "comm/wire": 20,
    "comm/certs": 21,
    "comm/transport": 22,
    "comm": 23,
    "comm/snapshot": 24,
    "script": 30,
    "script/stream": 31,
    "script/dm_client": 32,
    "script/interpreter": 33,
    "script/dm": 34,
    "script/dm/files": 35,
    "script/dm/registry": 35,
    "script/dm/programs": 35,
    "script/dm/settings": 36,
    # One enrolment's folders: the run's shared record at the top of enrol/,
    # the package reader, the install controller with the connection
    # controller built on it, start-up, then the handlers of the conversation.
    "enrol": 40,
    "enrol/packages": 41,
    "enrol/install": 42,
    "enrol/startup": 43,
    "enrol/transfer": 44,
    "enrol/connection": 45,
    "enrol/conversation": 46,
    # The SSH client's floors, bottom to top.
    "ssh/base": 50,
    "ssh/crypto": 51,
    "ssh/settings": 52,
    "ssh/keyfile": 52,
    "ssh/compress": 52,
    "ssh/net": 53,
    "ssh/frontend": 54,
    "ssh/proxy": 54,
    "ssh/transport": 55,
    "ssh/channel": 56,
    "ssh/x11": 57,
    "ssh/portfwd": 57,
    "ssh/session": 58,
    "ssh/sftp": 59,
}
# The layers themselves; a layer's testing/ folder (shared test helpers) serves
# every folder of that layer.
LAYERS = {"ce": 0, "platform": 1, "comm": 2, "script": 3, "enrol": 4}
# Folders that include freely.
FREE = ("tools", "tests", "brand")
# ssh/ may use these besides itself.
SSH_ALLOWED = ("ce/", "platform/log.h")
TEST_PARTS = {"tests", "testing", "fuzz", "bench"}
SOURCE_EXT = (".cpp", ".h", ".c")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def folder_of(path):
    """The ranked folder a path belongs to, or None."""
    parts = path.split("/")
    # A folder's tests/, testing/ ... belong to that folder.
    kept = []
    for p in parts[:-1]:
        if p in TEST_PARTS:
            break
        kept.append(p)
    while kept:
        prefix = "/".join(kept)
        if prefix in RANKS:
            return prefix
        kept.pop()
    return None


def is_test_file(path):
    return any(p in TEST_PARTS for p in path.split("/")[:-1])


def problems(root):
    found = []
    for top, dirs, files in os.walk(root):
        dirs[:] = [d for d in dirs if not d.startswith(".") and not d.startswith("build")
                   and d != "corpus"]
        for name in files:
            if not name.endswith(SOURCE_EXT):
                continue
            full = os.path.join(top, name)
            rel = os.path.relpath(full, root).replace(os.sep, "/")
            first = rel.split("/")[0]
            if first in FREE or "/" not in rel:
                continue
            with open(full, encoding="utf-8", errors="replace") as f:
                text = f.read()
            for line_no, target in includes(text):
                why = upward(rel, target)
                if why:
                    found.append(f"{rel}:{line_no}: includes \"{target}\": {why}")
    return found


def includes(text):
    for m in INCLUDE.finditer(text):
        yield text.count("\n", 0, m.start()) + 1, m.group(1)


def upward(rel, target):
    """Why rel may not include target, or None."""
    if "/" not in target:
        return None  # a header beside the file
    src_top = rel.split("/")[0]
    dst_top = target.split("/")[0]
    if dst_top in FREE and dst_top != "tools":
        return f"{dst_top}/ is not a layer"
    if dst_top == "tools":
        if is_test_file(rel) and target.startswith("tools/testing/"):
            return None
        return "tools/ sits above every layer"
    if src_top == "ssh" and dst_top != "ssh":
        if target.startswith(SSH_ALLOWED):
            return None
        return "ssh/ uses only ce/ and platform/log.h"
    if dst_top == "ssh" and src_top != "ssh":
        return None if src_top == "enrol" else "only enrol/ uses ssh/"
    if (dst_top == "ce" and src_top != "ce" and not is_test_file(rel)
            and target != "ce/ce.h" and not target.startswith("ce/testing/")):
        return "product code reaches the stand-in through ce/ce.h"
    if target.split("/")[1:2] == ["testing"] or rel.split("/")[1:2] == ["testing"]:
        # Shared test helpers: only the order of the layers counts.
        if dst_top in LAYERS and src_top in LAYERS and LAYERS[dst_top] > LAYERS[src_top]:
            return f"{dst_top}/ is above {src_top}/"
        return None
    src = folder_of(rel)
    dst = folder_of(target)
    if src is None or dst is None or src == dst:
        return None
    if RANKS[dst] < RANKS[src]:
        return None
    return f"{dst}/ is not below {src}/"


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    found = problems(sys.argv[1])
    for line in found:
        print(line)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
