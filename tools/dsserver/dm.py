"""DM payloads of the device's script server, read from a recording of both
directions of the in-process stream pair.

A recording is a sequence of writes: one byte for the writing end (0 the
client, 1 the server), a big-endian u32 byte count, the bytes. Each direction
is a stream of PC envelopes; the writes are in the order they happened.
"""

import struct

from . import codec


def dm_string(r):
    n = r.u32()
    raw = r.take(n)
    text = raw.decode("utf-16-le")
    return text.split("\0", 1)[0]


def decode_request(code, body):
    r = codec.Reader(body)
    if code == 7:
        return {"code": r.u32(), "a": r.u32(), "b": r.u32()}
    if code == 22:
        return {"selector": r.byte()}
    if code in (40, 41, 42, 43, 44, 45):
        if len(body) % 4:
            raise codec.CodecError("key code payload of %d bytes" % len(body))
        return {"values": list(struct.unpack("<%di" % (len(body) // 4), body))}
    return {"raw": body.hex()} if body else {}


def decode_reply(code, body, selector):
    r = codec.Reader(body)
    out = {}
    if code == 22:
        if selector == 0:
            out = {"last_status": r.u32()}
        elif selector == 1:
            out = {"version": r.u32(), "build": r.u32()}
        elif selector in (2, 3):
            out = {"text": dm_string(r)}
        elif selector == 4:
            out = {"texts": [dm_string(r), dm_string(r)]}
    elif code == 26:
        n = r.u32()
        out = {"size": n, "uuid": r.take(n).hex()}
    if r.left():
        out["rest"] = r.take(r.left()).hex()
    return out


def read_recording(data):
    writes, p = [], 0
    while p < len(data):
        if len(data) - p < 5:
            raise codec.CodecError("cut recording")
        end = data[p]
        n = struct.unpack(">I", data[p + 1:p + 5])[0]
        if len(data) - p - 5 < n:
            raise codec.CodecError("cut write")
        writes.append((end, data[p + 5:p + 5 + n]))
        p += 5 + n
    return writes


def decode_recording(data):
    """Every message in the order its last byte was written."""
    pending = {0: b"", 1: b""}
    selector = None
    messages = []
    for end, chunk in read_recording(data):
        pending[end] += chunk
        while len(pending[end]) >= 4:
            total = struct.unpack(">I", pending[end][:4])[0]
            if len(pending[end]) < total:
                break
            m, used = codec.decode_envelope(pending[end])
            pending[end] = pending[end][used:]
            code, body = m["command"], m["body"]
            item = {"end": end, "command": code, "flags": m["flags"]}
            if m["flags"] & 0x10:
                item["status"] = m["field_a"]
            if end == 0:
                item["fields"] = decode_request(code, body)
                if code == 22:
                    selector = item["fields"]["selector"]
            else:
                item["fields"] = decode_reply(code, body, selector)
            messages.append(item)
    if pending[0] or pending[1]:
        raise codec.CodecError("recording ends inside a message")
    return messages


def decode_reply_buffer(data):
    """The entries of a script's reply buffer: each a big-endian u32 byte
    count that includes the NUL, then UTF-16LE characters and the NUL."""
    r = codec.Reader(data)
    entries = []
    while r.left():
        n = r.u32()
        raw = r.take(n)
        if n < 2 or n % 2 or raw[-2:] != b"\0\0":
            raise codec.CodecError("entry without its terminator")
        entries.append(raw[:-2].decode("utf-16-le"))
    return entries
