#!/usr/bin/env python3
"""A scripted SFTP version 3 server on standard input and output, for what
OpenSSH's sftp-server never sends.

    scripted_server.py ROOT LOG [FAULT...]

It serves the host folder ROOT (its home directory) and writes one line
"<request> <id>" to LOG for every request it reads. Each FAULT is
"request[#n]=kind" and changes the reply to the n-th request of that kind
(counting from 0; the first when no number is given). Kinds:

  v4, not-version, short-version     the VERSION reply to init
  huge                               a length of 0xFFFFFFF0, then the end
  wrong-id                           the reply carries another id
  status:N                           a STATUS with code N instead
  count2, short-name                 a NAME reply of two names, or cut short
  count-beyond, short-entry          a NAME count past the packet, or a cut entry
  short-handle, short-attrs, nosize  a cut HANDLE or ATTRS, or ATTRS without size
  short-data, long-data, short-read  a cut DATA, 10 bytes more, or 100 bytes only
  not-status, short-status           a HANDLE, or a STATUS without code
  dangerous                          READDIR names holding ":" and "\\" and "..."
  hold                               this reply waits until 3 more of its kind
"""
import os
import stat
import struct
import sys

NAMES = {1: "init", 3: "open", 4: "close", 5: "read", 6: "write", 8: "fstat", 9: "setstat",
         11: "opendir", 12: "readdir", 13: "remove", 14: "mkdir", 15: "rmdir", 16: "realpath",
         17: "stat", 18: "rename"}

inp = sys.stdin.buffer
out = sys.stdout.buffer


def u32(v):
    return struct.pack(">I", v & 0xFFFFFFFF)


def string(b):
    if isinstance(b, str):
        b = b.encode("latin-1", "replace")
    return u32(len(b)) + b


def attrs_of(st, with_size=True):
    flags = 0x4 | 0x2 | 0x8 | (0x1 if with_size else 0)
    body = b""
    if with_size:
        body += struct.pack(">Q", st.st_size)
    body += u32(st.st_uid) + u32(st.st_gid) + u32(st.st_mode) + u32(int(st.st_atime)) + \
        u32(int(st.st_mtime))
    return u32(flags) + body


def read_exact(n):
    data = b""
    while len(data) < n:
        chunk = inp.read(n - len(data))
        if not chunk:
            return None
        data += chunk
    return data


class Server:
    def __init__(self, root, log, faults):
        os.chdir(root)
        self.log = open(log, "a")
        self.faults = {}
        for f in faults:
            key, kind = f.split("=", 1)
            op, _, n = key.partition("#")
            self.faults[(op, int(n or 0))] = kind
        self.seen = {}
        self.handles = {}
        self.next_handle = 0
        self.held = []

    def send(self, body):
        out.write(u32(len(body)) + body)
        out.flush()

    def status(self, rid, code):
        return bytes([101]) + u32(rid) + u32(code) + string("") + string("")

    def error_code(self, e):
        if isinstance(e, FileNotFoundError):
            return 2
        if isinstance(e, PermissionError):
            return 3
        return 4

    def new_handle(self, obj):
        h = "h%d" % self.next_handle
        self.next_handle += 1
        self.handles[h] = obj
        return bytes([102]) + string(h)

    def longname(self, name, st):
        return "%s %4d %8d %s" % (stat.filemode(st.st_mode), st.st_nlink, st.st_size, name)

    def reply(self, op, rid, rd, kind):
        """The normal reply to one request; kind may change it."""
        if op == "realpath":
            path = os.path.realpath(rd.string())
            if kind == "count2":
                entry = string(path) + string(path) + u32(0)
                return bytes([104]) + u32(rid) + u32(2) + entry + entry
            if kind == "short-name":
                return bytes([104]) + u32(rid) + u32(1) + u32(50) + b"ab"
            return bytes([104]) + u32(rid) + u32(1) + string(path) + string(path) + u32(0)
        if op == "open":
            path = rd.string()
            flags = rd.u32()
            mode = "rb"
            if flags & 0x2:
                mode = "r+b"
                if flags & 0x8 and (flags & 0x10 or not os.path.exists(path)):
                    mode = "w+b"
            f = open(path, mode)
            if kind == "short-handle":
                return bytes([102]) + u32(rid) + u32(100) + b"h0"
            return bytes([102]) + u32(rid) + self.new_handle(f)[1:]
        if op == "opendir":
            path = rd.string()
            names = [".", ".."] + sorted(os.listdir(path))
            if kind == "dangerous":
                names += ["a:b", "c\\d", "..."]
            entries = []
            for n in names:
                st = os.lstat(os.path.join(path, n)) if os.path.lexists(os.path.join(path, n)) \
                    else os.lstat(path)
                entries.append((n, st))
            if kind == "short-handle":
                return bytes([102]) + u32(rid) + u32(100) + b"h0"
            return bytes([102]) + u32(rid) + self.new_handle(entries)[1:]
        if op == "readdir":
            entries = self.handles[rd.string()]
            if kind == "count-beyond":
                return bytes([104]) + u32(rid) + u32(1000) + b"x" * 80
            if kind == "short-entry":
                return bytes([104]) + u32(rid) + u32(1) + string("name") + u32(9)
            if not entries:
                return self.status(rid, 1)
            batch, entries[:] = entries[:50], entries[50:]
            body = b"".join(string(n) + string(self.longname(n, st)) + attrs_of(st)
                            for n, st in batch)
            return bytes([104]) + u32(rid) + u32(len(batch)) + body
        if op == "close":
            obj = self.handles.pop(rd.string())
            if hasattr(obj, "close"):
                obj.close()
            return self.status(rid, 4 if kind == "fail" else 0)
        if op == "read":
            f = self.handles[rd.string()]
            offset = rd.u64()
            length = rd.u32()
            f.seek(offset)
            data = f.read(length)
            if not data:
                return self.status(rid, 1)
            if kind == "short-data":
                return bytes([103]) + u32(rid) + u32(len(data) + 5) + data
            if kind == "long-data":
                data = data + b"z" * 10
            if kind == "short-read":
                data = data[:100]
            return bytes([103]) + u32(rid) + string(data)
        if op == "write":
            f = self.handles[rd.string()]
            offset = rd.u64()
            data = rd.string_bytes()
            f.seek(offset)
            f.write(data)
            return self.status(rid, 0)
        if op in ("stat", "fstat"):
            if op == "stat":
                st = os.stat(rd.string())
            else:
                f = self.handles[rd.string()]
                f.flush()
                st = os.fstat(f.fileno())
            if kind == "short-attrs":
                return bytes([105]) + u32(rid) + u32(0x1) + b"\0\0"
            return bytes([105]) + u32(rid) + attrs_of(st, kind != "nosize")
        if op == "setstat":
            path = rd.string()
            flags = rd.u32()
            if flags & 0x4:
                os.chmod(path, rd.u32() & 0o7777)
            return self.status(rid, 0)
        if op == "mkdir":
            os.mkdir(rd.string())
            return self.status(rid, 0)
        if op == "rmdir":
            os.rmdir(rd.string())
            return self.status(rid, 0)
        if op == "remove":
            os.remove(rd.string())
            return self.status(rid, 0)
        if op == "rename":
            old = rd.string()
            os.rename(old, rd.string())
            return self.status(rid, 0)
        return self.status(rid, 8)

    def run(self):
        while True:
            head = read_exact(4)
            if head is None:
                return
            (length,) = struct.unpack(">I", head)
            body = read_exact(length)
            if body is None:
                return
            rd = Reader(body[1:])
            op = NAMES.get(body[0], "unknown")
            n = self.seen.get(op, 0)
            self.seen[op] = n + 1
            kind = self.faults.get((op, n))
            if op == "init":
                self.log.write("init\n")
                self.log.flush()
                if kind == "v4":
                    self.send(bytes([2]) + u32(4))
                elif kind == "not-version":
                    self.send(self.status(0, 0))
                elif kind == "short-version":
                    self.send(bytes([2]) + b"\0")
                else:
                    self.send(bytes([2]) + u32(3))
                continue
            rid = rd.u32()
            self.log.write("%s %d\n" % (op, rid))
            self.log.flush()
            if kind == "huge":
                out.write(u32(0xFFFFFFF0))
                out.flush()
                return
            try:
                if kind and kind.startswith("status:"):
                    reply = self.status(rid, int(kind[7:]))
                elif kind == "not-status":
                    self.reply(op, rid, rd, None)
                    reply = bytes([102]) + u32(rid) + string("h")
                elif kind == "short-status":
                    self.reply(op, rid, rd, None)
                    reply = bytes([101]) + u32(rid)
                else:
                    reply = self.reply(op, rid, rd, kind)
            except OSError as e:
                reply = self.status(rid, self.error_code(e))
            if kind == "wrong-id":
                reply = reply[:1] + u32(rid + 1000) + reply[5:]
            if kind == "hold":
                self.held.append([3, reply, op])
                continue
            self.send(reply)
            for h in list(self.held):
                if h[2] == op:
                    h[0] -= 1
                    if h[0] == 0:
                        self.send(h[1])
                        self.held.remove(h)


class Reader:
    def __init__(self, data):
        self.data = data
        self.pos = 0

    def u32(self):
        (v,) = struct.unpack(">I", self.data[self.pos:self.pos + 4])
        self.pos += 4
        return v

    def u64(self):
        (v,) = struct.unpack(">Q", self.data[self.pos:self.pos + 8])
        self.pos += 8
        return v

    def string_bytes(self):
        n = self.u32()
        b = self.data[self.pos:self.pos + n]
        self.pos += n
        return b

    def string(self):
        return self.string_bytes().decode("latin-1")


if __name__ == "__main__":
    Server(sys.argv[1], sys.argv[2], sys.argv[3:]).run()
