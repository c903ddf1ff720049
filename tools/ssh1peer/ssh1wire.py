"""The SSH-1 packet layer of the scripted server: framing with padding and
CRC, encryption from the padding onward, zlib compression, and the JSON
event log."""
import json
import os
import struct
import zlib

from ssh1crypto import crc32

# Message numbers of SSH-1 (protocol version 1.5).
MSG_DISCONNECT = 1
SMSG_PUBLIC_KEY = 2
CMSG_SESSION_KEY = 3
CMSG_USER = 4
CMSG_AUTH_RSA = 6
SMSG_AUTH_RSA_CHALLENGE = 7
CMSG_AUTH_RSA_RESPONSE = 8
CMSG_AUTH_PASSWORD = 9
CMSG_REQUEST_PTY = 10
CMSG_WINDOW_SIZE = 11
CMSG_EXEC_SHELL = 12
CMSG_EXEC_CMD = 13
SMSG_SUCCESS = 14
SMSG_FAILURE = 15
CMSG_STDIN_DATA = 16
SMSG_STDOUT_DATA = 17
SMSG_STDERR_DATA = 18
CMSG_EOF = 19
SMSG_EXIT_STATUS = 20
MSG_CHANNEL_OPEN_CONFIRMATION = 21
MSG_CHANNEL_OPEN_FAILURE = 22
MSG_CHANNEL_DATA = 23
MSG_CHANNEL_CLOSE = 24
MSG_CHANNEL_CLOSE_CONFIRMATION = 25
SMSG_X11_OPEN = 27
CMSG_PORT_FORWARD_REQUEST = 28
MSG_PORT_OPEN = 29
MSG_IGNORE = 32
CMSG_EXIT_CONFIRMATION = 33
CMSG_X11_REQUEST_FORWARDING = 34
MSG_DEBUG = 36
CMSG_REQUEST_COMPRESSION = 37
CMSG_AUTH_TIS = 39
SMSG_AUTH_TIS_CHALLENGE = 40
CMSG_AUTH_TIS_RESPONSE = 41
CMSG_AUTH_CCARD = 70
SMSG_AUTH_CCARD_CHALLENGE = 71
CMSG_AUTH_CCARD_RESPONSE = 72

MAX_PACKET = 256 * 1024


class ProtocolError(Exception):
    pass


class ClientGone(Exception):
    """The client closed the connection."""


def u32(v):
    return struct.pack(">I", v & 0xFFFFFFFF)


def string(b):
    if isinstance(b, str):
        b = b.encode("latin-1")
    return u32(len(b)) + b


class Reader:
    """Reads the fields of a packet body; a short body raises ProtocolError."""

    def __init__(self, data):
        self.data, self.pos = data, 0

    def take(self, n):
        if self.pos + n > len(self.data):
            raise ProtocolError("packet stops early")
        out = self.data[self.pos:self.pos + n]
        self.pos += n
        return out

    def u32(self):
        return struct.unpack(">I", self.take(4))[0]

    def byte(self):
        return self.take(1)[0]

    def string(self):
        return self.take(self.u32())

    def ssh1_int(self):
        bits = struct.unpack(">H", self.take(2))[0]
        return int.from_bytes(self.take((bits + 7) // 8), "big")

    def rest(self):
        out = self.data[self.pos:]
        self.pos = len(self.data)
        return out


class EventLog:
    """One JSON object per line, flushed at once so a test can follow it."""

    def __init__(self, path):
        self.f = open(path, "a", encoding="utf-8") if path else None

    def __call__(self, ev, **fields):
        if self.f:
            self.f.write(json.dumps(dict(ev=ev, **fields)) + "\n")
            self.f.flush()


class Conn:
    """One client connection: sends and parses SSH-1 packets."""

    def __init__(self, sock, log):
        self.sock, self.log = sock, log
        self.rbuf = bytearray()
        self.cipher = None
        self.compress = None
        self.decompress = None

    # --- raw bytes

    def send_raw(self, data):
        self.sock.sendall(data)

    def read_some(self):
        """Reads what the socket has; raises ClientGone at its end."""
        try:
            chunk = self.sock.recv(65536)
        except ConnectionResetError:
            chunk = b""
        if not chunk:
            raise ClientGone()
        self.rbuf += chunk

    def read_line(self, limit=1024):
        while b"\n" not in self.rbuf:
            if len(self.rbuf) > limit:
                raise ProtocolError("version line too long")
            self.read_some()
        end = self.rbuf.index(b"\n") + 1
        line = bytes(self.rbuf[:end])
        del self.rbuf[:end]
        return line

    # --- packets

    def start_compression(self, level):
        self.compress = zlib.compressobj(level)
        self.decompress = zlib.decompressobj()

    def seal(self, mtype, data):
        body = bytes([mtype]) + data
        if self.compress:
            body = self.compress.compress(body) + self.compress.flush(zlib.Z_SYNC_FLUSH)
        length = len(body) + 4
        pad = os.urandom(8 - length % 8)
        inner = pad + body
        inner += u32(crc32(inner))
        if self.cipher:
            inner = self.cipher.encrypt(inner)
        self.log("packet", dir="out", type=mtype, len=length)
        return u32(length) + inner

    def send(self, mtype, data=b""):
        self.send_raw(self.seal(mtype, data))

    def parse(self):
        """A complete packet from the buffer as (type, body), or None."""
        if len(self.rbuf) < 4:
            return None
        length = struct.unpack_from(">I", self.rbuf, 0)[0]
        if length < 5 or length > MAX_PACKET:
            raise ProtocolError("packet length %d" % length)
        padded = length + 8 - length % 8
        if len(self.rbuf) < 4 + padded:
            return None
        inner = bytes(self.rbuf[4:4 + padded])
        del self.rbuf[:4 + padded]
        if self.cipher:
            inner = self.cipher.decrypt(inner)
        if crc32(inner[:-4]) != struct.unpack(">I", inner[-4:])[0]:
            raise ProtocolError("incorrect CRC on a received packet")
        body = inner[padded - length:-4]
        if self.decompress:
            try:
                body = self.decompress.decompress(body)
            except zlib.error as e:
                raise ProtocolError("zlib: %s" % e)
        if not body:
            raise ProtocolError("empty packet")
        self.log("packet", dir="in", type=body[0], len=length)
        return body[0], body[1:]

    def recv(self):
        """Waits for the next packet; IGNORE and DEBUG are skipped."""
        while True:
            pkt = self.parse()
            if pkt is None:
                self.read_some()
                continue
            if pkt[0] in (MSG_IGNORE, MSG_DEBUG):
                continue
            if pkt[0] == MSG_DISCONNECT:
                self.log("disconnect", text=_text(Reader(pkt[1]).rest()[4:]))
                raise ClientGone()
            return pkt


def _text(b):
    return b.decode("latin-1")
