"""The remote-control peer: listens on loopback (plain TCP or TLS), takes the
device's connection and runs a script of steps on it: the handshake
(initialisation, protocol check, version query) and DM requests. Each step's
result is one JSON line on standard output; the first line is the port.

Written from docs/remote-control.md and docs/protocol.md with the PC envelope
codec of tools/dsserver; it shares nothing with the device's code.

    python3 -m rcpeer.peer --script steps.json [--cert C --key K]
"""

import argparse
import json
import socket
import ssl
import struct
import sys

from dsserver import codec

from . import check

F_REPLY_WANTED = 0x04
F_REPLY = 0x08
F_STATUS = 0x10


class Closed(Exception):
    pass


def dm_payload(elements):
    """A DM payload from [["u32", n], ["byte", n], ["str", text],
    ["blob", hex], ["hex", hex]]."""
    out = bytearray()
    for kind, value in elements:
        if kind == "u32":
            out += struct.pack(">I", value & 0xFFFFFFFF)
        elif kind == "byte":
            out.append(value & 0xFF)
        elif kind == "str":
            raw = value.encode("utf-16-le") + b"\0\0"
            out += struct.pack(">I", len(raw)) + raw
        elif kind == "blob":
            raw = bytes.fromhex(value)
            out += struct.pack(">I", len(raw)) + raw
        elif kind == "hex":
            out += bytes.fromhex(value)
        else:
            raise ValueError("unknown element %r" % kind)
    return bytes(out)


def dm_string(r):
    raw = r.take(r.u32())
    return raw.decode("utf-16-le").split("\0", 1)[0]


class Session:
    def __init__(self, sock):
        self.sock = sock
        self.send_key = 0
        self.recv_key = 0
        self.pending = b""

    def send(self, command, body=b"", flags=0):
        self.sock.sendall(codec.encode_envelope(command, body, flags=flags, key=self.send_key))

    def _fill(self, n):
        while len(self.pending) < n:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise Closed()
            self.pending += chunk

    def read(self):
        self._fill(4)
        total = struct.unpack(">I", self.pending[:4])[0]
        if total < 6 or total > codec.PC_MAX_ENVELOPE:
            raise codec.CodecError("bad envelope length %d" % total)
        self._fill(total)
        m, used = codec.decode_envelope(self.pending[:total], self.recv_key)
        self.pending = self.pending[used:]
        return m

    def read_closed(self):
        """True when the device closes the connection without another message."""
        try:
            m = self.read()
        except (Closed, OSError):
            return True
        return m


def init_record(step):
    record = struct.pack(">II", step.get("conn", 0), step.get("session", 0))
    record += bytes([step.get("speed", 1), step.get("key", 0), 0, 0,
                     step.get("major", 10), step.get("minor", 10), 0, 0])
    return record


def run_init(s, step):
    if "raw" in step:
        body = bytes.fromhex(step["raw"])
    else:
        body = init_record(step) + dm_payload([["str", step.get("params", "")]])
    s.send(1, body)
    m = s.read()
    b = m["body"]
    r = codec.Reader(b, 8)
    out = {"op": "init", "command": m["command"], "flags": m["flags"],
           "header": b[:2].hex(), "status": b[2], "minor": b[3] ^ 0xFF, "ff": b[4],
           "fresh_key": b[5], "major": b[6] ^ 0xFF, "text": dm_string(r)}
    # The device reads with the key byte of the record and writes with its
    # fresh key from the next message on.
    if out["status"] in (0, 4) and "raw" not in step:
        s.send_key = step.get("key", 0)
    s.recv_key = out["fresh_key"]
    return out


def run_check(s, step):
    first = check.first_request(step.get("asked", 0x11))
    if "first" in step:
        first = bytes.fromhex(step["first"])
    s.send(8, first)
    block = s.read()["body"]
    value = check.check_byte(block)
    answer = check.answer(value if step.get("answer", "right") == "right" else value ^ 0x5A)
    s.send(8, answer)
    result = s.read()["body"]
    return {"op": "check", "block": block.hex(), "echo": block[check.first_position(block)],
            "held": check.held(result)}


def run_version(s, step):
    s.send(21)
    m = s.read()
    r = codec.Reader(m["body"])
    return {"op": "version", "flags": m["flags"], "major": r.byte(), "minor": r.byte(),
            "processor_type": r.u32(), "processor": dm_string(r), "platform": dm_string(r),
            "os_major": r.u32(), "os_minor": r.u32(), "size": r.u32(), "all": r.u32(),
            "build": r.u32(), "manufacturer": dm_string(r), "oem": dm_string(r)}


def message_result(op, m):
    out = {"op": op, "command": m["command"], "flags": m["flags"], "body": m["body"].hex()}
    if m["flags"] & F_STATUS:
        out["status"] = m["field_a"]
    return out


def run_dm(s, step):
    flags = F_REPLY_WANTED if step.get("reply", True) else 0
    s.send(step["code"], dm_payload(step.get("body", [])), flags)
    if not step.get("expect", step.get("reply", True)):
        return {"op": "dm", "code": step["code"], "sent": True}
    return message_result("dm", s.read())


def run(s, steps):
    for step in steps:
        op = step["op"]
        try:
            if op == "init":
                yield run_init(s, step)
            elif op == "check":
                yield run_check(s, step)
            elif op == "version":
                yield run_version(s, step)
            elif op == "dm":
                yield run_dm(s, step)
            elif op == "send":
                s.send(step["command"], bytes.fromhex(step.get("body", "")),
                       step.get("flags", 0))
                yield {"op": "send"}
            elif op == "read":
                yield message_result("read", s.read())
            elif op == "closed":
                got = s.read_closed()
                yield {"op": "closed", "closed": got is True}
            else:
                raise ValueError("unknown step %r" % op)
        except Closed:
            yield {"op": op, "closed": True}
            return


def main(argv=None):
    ap = argparse.ArgumentParser()
    ap.add_argument("--script", required=True)
    ap.add_argument("--cert")
    ap.add_argument("--key")
    a = ap.parse_args(argv)
    with open(a.script) as f:
        steps = json.load(f)
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    listener.settimeout(60)
    print(listener.getsockname()[1], flush=True)
    conn, _ = listener.accept()
    conn.settimeout(60)
    if a.cert:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(a.cert, a.key)
        conn = ctx.wrap_socket(conn, server_side=True)
    s = Session(conn)
    try:
        for result in run(s, steps):
            print(json.dumps(result, sort_keys=True), flush=True)
    except (OSError, codec.CodecError) as e:
        print(json.dumps({"op": "error", "error": str(e)}), flush=True)
    conn.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
