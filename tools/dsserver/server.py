"""Test Zodezadidu Vezavu: a TCP (or TLS) listener that speaks DS frames.

Every connection runs a script of steps; every frame the device sends is
decoded with the codec and recorded. Used as a real process by the device's
tests and by tools/demo.sh, or from Python through the Server class.

  python3 -m dsserver.server --port-file F --record F [--port N] [--per-device]
        [--cert PEM --key PEM [--tls-later] [--client-ca PEM]]
        [--udp-answer SPEC]... [--udp-bind ADDR] [--script STEPS]...

--tls-later keeps connections in clear until their script's starttls step;
--client-ca asks the device for a certificate issued by that root and
records its subject ("peer" of the accept or starttls event). --udp-answer
starts the discovery responder (dsserver/discovery.py) with its answers.

Connection k runs the k-th --script (the last one for every later
connection; without any, "hold"). With --per-device the count is kept for
each device on its own: a connection runs the script of its device's turn,
the device being named by the connection's first message (the snapshot's ID
of a registration, or the ID of an install report that a device sends before
it registers; a first message without one counts as one device of no name),
so one server serves the conversations of many devices at once; a
conversation that failed midway (a frame that never came, the device gone,
a TLS failure) leaves its device at the same turn. The server then waits for
that message before its script starts (a device that opens with a TLS
handshake gets it first, and the script's starttls step takes it as done; a
script that switches to TLS midway then starts at its starttls step, as the
device had the part in clear before). STEPS is a comma-separated list:

  expect:T[:S]     read frames until one of type T arrives (S host seconds,
                   default 30); a time-out or a close ends the connection
  pulse            send a pulse (type 3)
  burst:N:T[:k=v]...  send N messages of type T with these fields, as send
                   does, one after the other without waiting
  send:T[:k=v]...  send a message of type T with these fields (ints when
                   numeric, %XX escapes decoded); its body defaults come
                   from the codec; @flags=N and @error=N set the header;
                   hexdata=HEX is the data block in hexadecimal
  root33:F[:lower] message 33 kind 1: the DER file F as hexadecimal text
                   (file names of these steps take %XX escapes)
  cert33:C:K       message 33 kind 3: blocks of the files C and K
  pfx33:F          message 33 kind 4: the PFX file F
  starttls         switch this connection to TLS (server side) now
  acks[:T]         acknowledge (21, code 0) every frame of type T (default
                   32) until the device closes
  unknown:T        send a frame of type T with an empty body
  two:A:B          two frames in one write; A and B are T[/k=v]... (types
                   without a body of the codec get an empty one)
  receipt          the server's receipt (type 1, status 5, reply flag) for
                   the last frame received
  raw:HEX          send these bytes
  sleep:S          wait S host seconds (frames keep being recorded)
  download:F:P:W[:N]  the host file F as message 25 blocks for the device
                   path P with wFlags W, each answered; resumed from the
                   partial size when the device's last 30 said 0x4000;
                   N: close the connection after N blocks
  upload:P:W[:B]   ask for the device file P (wFlags W) from block B on,
                   burst after burst, until a block's status is not 0
  hold[:S]         record until the device closes (at most S seconds)
  close            close the connection

The record file gets one JSON object per line, flat so that a reader can
pick keys without a JSON parser: "ev" (listen, accept, frame, sent,
bad-frame, closed, tls-error, script-failed, and ended once a connection's
handling and its device's turn are settled), "conn", for a close by the
script's step "by": "server", for frames sent
"type" and "seq", and for frames received the header
("type", "seq", "byte10", "flags", "error", "word16"), the fields as "f.NAME"
(bytes as hex) and, for the snapshot of message 22, its items as "s.NAME".
"""

import argparse
import errno
import json
import urllib.parse
import os
import socket
import ssl
import struct
import sys
import threading
import time

from . import codec
from . import discovery
from .nvlist import parse_list

BLOCK = 8192  # bytes of one message 25 block
TLS_HANDSHAKE = 0x16  # the first byte of a TLS record that opens a handshake
# Devices that connect at once wait in the listener's queue, not in refusals.
BACKLOG = 256


def _flat(value):
    if isinstance(value, (bytes, bytearray)):
        return bytes(value).hex()
    if isinstance(value, (list, dict)):
        return json.dumps(value)
    return value


def frame_event(conn, frame):
    """The flat record of one decoded frame."""
    ev = {"ev": "frame", "conn": conn}
    for k in ("type", "seq", "byte10", "flags", "error", "word16"):
        ev[k] = frame[k]
    for k, v in frame["fields"].items():
        ev["f." + k] = _flat(v)
    if frame["type"] == 26:
        r, lines = codec.Reader(frame["fields"].get("data", b"")), []
        try:
            while r.left():
                lines.append(r.string())
        except codec.CodecError:
            lines.append("(broken)")
        ev["lines"] = json.dumps(lines)
    if frame["type"] == 22:
        for k, v in parse_list(frame["fields"].get("snapshot", "")).items():
            ev["s." + k] = v
        # The installed-package summary: one name=value string per package.
        r, packages = codec.Reader(frame["fields"].get("data", b"")), []
        try:
            while r.left():
                packages.append(r.string())
        except codec.CodecError:
            packages.append("(broken)")
        ev["packages"] = json.dumps(packages)
    return ev


class Recorder:
    def __init__(self, path=None):
        self.path = path
        self.events = []
        self.lock = threading.Lock()
        self.changed = threading.Condition(self.lock)

    def add(self, ev):
        with self.lock:
            self.events.append(ev)
            if self.path:
                with open(self.path, "a", encoding="utf-8") as f:
                    f.write(json.dumps(ev, sort_keys=True) + "\n")
            self.changed.notify_all()


class Connection:
    """One accepted connection: frame I/O and the script's steps."""

    def __init__(self, number, sock, recorder, tls=None, acknowledged=()):
        self.tls = tls
        self.acknowledged = acknowledged
        self.number = number
        self.sock = sock
        self.rec = recorder
        self.buf = b""
        self.seq = 1000
        self.last = None
        self.last_by_type = {}
        self.open = True
        self.tls_started = False  # the device opened with TLS before the script ran
        self.failed = False  # the script failed midway

    # -- frames

    def next_seq(self):
        self.seq += 1
        return self.seq

    def write(self, data):
        self.sock.sendall(data)
        pos = 0
        while pos + 6 <= len(data):
            total = struct.unpack(">I", data[pos:pos + 4])[0]
            if data[pos + 4] != codec.DS_MARKER or total < codec.DS_HEADER:
                break
            self.rec.add({"ev": "sent", "conn": self.number, "type": data[pos + 5],
                          "seq": struct.unpack(">I", data[pos + 6:pos + 10])[0]})
            pos += total

    def _read_some(self, deadline):
        """More bytes into the buffer; False when closed or out of time."""
        left = deadline - time.monotonic()
        if left <= 0:
            return False
        self.sock.settimeout(min(left, 0.5))
        try:
            data = self.sock.recv(65536)
        except (socket.timeout, ssl.SSLWantReadError):
            return True
        except (OSError, ssl.SSLError):
            data = b""
        if not data:
            self.open = False
            self.rec.add({"ev": "closed", "conn": self.number})
            return False
        self.buf += data
        return True

    def peek_frame(self, deadline):
        """The next frame decoded but left in the buffer (nothing recorded):
        None at the deadline, a close, or a frame that cannot be read."""
        while True:
            if len(self.buf) >= 4:
                total = struct.unpack(">I", self.buf[:4])[0]
                if total < codec.DS_HEADER or total > codec.DS_MAX_FRAME:
                    return None
                if len(self.buf) >= total:
                    try:
                        return codec.decode_frame(self.buf[:total])
                    except codec.CodecError:
                        return None
            if not self.open or not self._read_some(deadline):
                return None

    def speaker(self, seconds=30):
        """The device named by the connection's first message: the snapshot's
        ID of a registration or the ID of an install report, "" for a first
        message without one (or one that cannot be read: the script records
        it), None when the device sent nothing. A TLS handshake that comes
        first is taken here (the script's starttls step then only records
        it)."""
        deadline = time.monotonic() + seconds
        if self.tls and not isinstance(self.sock, ssl.SSLSocket):
            while self.open and not self.buf:
                if not self._read_some(deadline):
                    return None
            if self.buf[:1] == bytes([TLS_HANDSHAKE]):
                self.sock, self.buf = BioTls(self.tls, self.sock, self.buf), b""
                self.tls_started = True
        frame = self.peek_frame(deadline)
        if frame is None:
            return "" if self.open and self.buf else None
        if frame["type"] == 26:
            return frame["fields"].get("id", "")
        if frame["type"] != 22:
            return ""
        return parse_list(frame["fields"].get("snapshot", "")).get("ID", "")

    def give_up(self, what):
        """Ends a connection that never got as far as its script."""
        if self.open:
            self.rec.add({"ev": "script-failed", "conn": self.number, "step": what})
        self.sock.close()

    def read_frame(self, deadline):
        """The next decoded frame, or None at the deadline or a close."""
        while True:
            if len(self.buf) >= 4:
                total = struct.unpack(">I", self.buf[:4])[0]
                if total < codec.DS_HEADER or total > codec.DS_MAX_FRAME:
                    self.rec.add({"ev": "bad-frame", "conn": self.number, "hex": self.buf.hex()})
                    self.open = False
                    return None
                if len(self.buf) >= total:
                    raw, self.buf = self.buf[:total], self.buf[total:]
                    try:
                        frame = codec.decode_frame(raw)
                    except codec.CodecError as e:
                        self.rec.add({"ev": "bad-frame", "conn": self.number, "hex": raw.hex(),
                                      "why": str(e)})
                        continue
                    self.last = frame
                    self.last_by_type[frame["type"]] = frame
                    self.rec.add(frame_event(self.number, frame))
                    if frame["type"] in self.acknowledged:
                        self._acknowledge(frame)
                    return frame
            if not self.open or not self._read_some(deadline):
                return None

    # -- steps

    def run(self, steps):
        """Runs the steps: True when the script went its way (to its end, or
        to a step that ends the conversation as it should), False when it
        failed midway (a frame that never came, the device gone, a TLS
        failure)."""
        self.failed = False
        try:
            for step in steps:
                if not self.open:
                    self.failed = True
                    break
                if not self.step(step):
                    break
            else:
                self.hold(None)
        except (OSError, ssl.SSLError) as e:
            self.failed = True
            self.rec.add({"ev": "closed", "conn": self.number, "why": str(e)})
        finally:
            try:
                self.sock.close()
            except OSError:
                pass
        return not self.failed

    def step(self, text):
        parts = text.split(":")
        name, args = parts[0], parts[1:]
        if name == "expect":
            want = int(args[0])
            deadline = time.monotonic() + (float(args[1]) if len(args) > 1 else 30)
            while True:
                frame = self.read_frame(deadline)
                if frame is None:
                    self.rec.add({"ev": "script-failed", "conn": self.number, "step": text})
                    self.failed = True
                    return False
                if frame["type"] == want:
                    return True
        if name == "pulse":
            self.write(codec.encode_frame(3, {}, seq=self.next_seq(), byte10=0))
        elif name == "send":
            self.write(self._message(args))
        elif name == "burst":
            for _ in range(int(args[0])):
                self.write(self._message(args[1:]))
        elif name == "unknown":
            self.write(self._empty(int(args[0])))
        elif name == "two":
            self.write(self._message(args[0].split("/")) + self._message(args[1].split("/")))
        elif name == "receipt":
            last = self.last or {"type": 0, "seq": 0, "word16": 0}
            self.write(codec.encode_frame(
                1, {"text": "", "status": 5, "answered": last["type"], "final": 0},
                seq=last["seq"], flags=codec.F_REPLY, byte10=0))
        elif name == "root33":
            der = _read(urllib.parse.unquote(args[0])).hex()
            text = der.lower() if len(args) > 1 and args[1] == "lower" else der.upper()
            self.write(self._binary(1, codec.Writer().string(text).b))
        elif name == "cert33":
            cert, key = (_read(urllib.parse.unquote(a)) for a in args[:2])
            self.write(self._binary(3, codec.Writer().blob(cert).blob(key).b))
        elif name == "pfx33":
            self.write(self._binary(4, _read(urllib.parse.unquote(args[0]))))
        elif name == "acks":
            # Acknowledges (code 0) every frame of the type until the close.
            want = int(args[0]) if args else 32
            while True:
                frame = self.read_frame(time.monotonic() + 3600)
                if frame is None:
                    return False
                if frame["type"] == want and want not in self.acknowledged:
                    self._acknowledge(frame)
        elif name == "download":
            return self._download(args)
        elif name == "upload":
            return self._upload(args)
        elif name == "starttls":
            # Bytes already read after the last frame are the handshake's.
            if not self.tls_started:
                self.sock, self.buf = BioTls(self.tls, self.sock, self.buf), b""
            self.tls_started = False
            self.rec.add({"ev": "starttls", "conn": self.number, "peer": _peer(self.sock)})
        elif name == "raw":
            self.write(bytes.fromhex(args[0]))
        elif name == "sleep":
            self.hold(float(args[0]), stop_on_close=False)
        elif name == "hold":
            self.hold(float(args[0]) if args else None)
            return False
        elif name == "close":
            self.open = False
            self.rec.add({"ev": "closed", "conn": self.number, "by": "server"})
            return False
        else:
            raise ValueError("unknown step %r" % text)
        return True

    def _download(self, args):
        """download:FILE:PATH:FLAGS[:STOP]: the host file FILE as message 25
        blocks for PATH with these wFlags, each awaiting the device's
        answer; from the partial file's size when the device's last message
        30 asked to resume (0x4000). STOP: close after that many blocks."""
        data = _read(urllib.parse.unquote(args[0]))
        path, flags = urllib.parse.unquote(args[1]), int(args[2])
        stop = int(args[3]) if len(args) > 3 else None
        blocks = max(1, -(-len(data) // BLOCK))
        info = self.last_by_type.get(30)
        start = 0
        if info and info["fields"].get("flags", 0) & 0x4000:
            start = info["fields"].get("size", 0) // BLOCK
        for sent, n in enumerate(range(start, blocks)):
            if stop is not None and sent >= stop:
                self.open = False
                self.rec.add({"ev": "closed", "conn": self.number, "by": "server"})
                return False
            command = (flags << 16) | (200 if n == blocks - 1 else 0)
            self.write(codec.encode_frame(
                25, {"command": command, "path": path, "block": n,
                     "data": data[n * BLOCK:(n + 1) * BLOCK]}, seq=self.next_seq(), byte10=0))
            if not self._await(25):
                self.failed = True
                return False
        return True

    def _upload(self, args):
        """upload:PATH:FLAGS[:BLOCK]: asks for the device file PATH from
        BLOCK on, burst after burst, until a block says 200 (the last) or
        anything but 0."""
        path, flags = urllib.parse.unquote(args[0]), int(args[1])
        block = int(args[2]) if len(args) > 2 else 0
        while True:
            self.write(codec.encode_frame(
                25, {"command": (flags << 16) | 202, "path": path, "block": block},
                seq=self.next_seq(), byte10=0))
            while True:
                frame = self._await(25)
                if not frame:
                    self.failed = True
                    return False
                status = frame["fields"]["command"]
                if status != 0:
                    return True
                block = frame["fields"]["block"] + 1
                if frame["flags"] & codec.F_REPLY:
                    break

    def _acknowledge(self, frame):
        self.write(codec.encode_frame(21, {"code": 0}, seq=frame["seq"], byte10=0))

    def _await(self, mtype, seconds=30):
        deadline = time.monotonic() + seconds
        while True:
            frame = self.read_frame(deadline)
            if frame is None or frame["type"] == mtype:
                return frame

    def _message(self, spec):
        """A frame from [type, "k=v", ...]."""
        mtype, fields, header = int(spec[0]), {}, {}
        for kv in spec[1:]:
            k, _, v = kv.partition("=")
            v = urllib.parse.unquote(v)
            value = int(v) if v.lstrip("-").isdigit() else v
            if k.startswith("@"):
                header[k[1:]] = value
            elif k == "hexdata":
                fields["data"] = bytes.fromhex(v)
            else:
                fields[k] = value
        try:
            return codec.encode_frame(mtype, fields, seq=self.next_seq(), byte10=0, **header)
        except codec.CodecError:
            return self._empty(mtype)

    def _binary(self, kind, data):
        """Message 33 of a kind with its data block."""
        return codec.encode_frame(33, {"kind": kind, "data": bytes(data)}, seq=self.next_seq(),
                                  byte10=0)

    def _empty(self, mtype):
        return codec.encode_frame(mtype, {}, seq=self.next_seq(), byte10=0, body=b"")

    def hold(self, seconds, stop_on_close=True):
        deadline = time.monotonic() + (seconds if seconds is not None else 3600)
        while self.open and time.monotonic() < deadline:
            self.read_frame(deadline)
        return not stop_on_close


class BioTls:
    """The server's TLS side over a connected socket, started on bytes that
    were already read from it."""

    def __init__(self, context, sock, leftover):
        self.sock = sock
        self.incoming, self.outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
        self.tls = context.wrap_bio(self.incoming, self.outgoing, server_side=True)
        self.incoming.write(leftover)
        sock.settimeout(60)
        while True:
            try:
                self.tls.do_handshake()
                self._flush()
                return
            except ssl.SSLWantReadError:
                self._flush()
                data = sock.recv(65536)
                if not data:
                    raise OSError("closed during the TLS handshake")
                self.incoming.write(data)

    def _flush(self):
        data = self.outgoing.read()
        if data:
            self.sock.sendall(data)

    def settimeout(self, seconds):
        self.sock.settimeout(seconds)

    def recv(self, n):
        while True:
            try:
                return self.tls.read(n)
            except ssl.SSLWantReadError:
                data = self.sock.recv(65536)
                if not data:
                    return b""
                self.incoming.write(data)
            except ssl.SSLZeroReturnError:
                return b""

    def sendall(self, data):
        self.tls.write(data)
        self._flush()

    def getpeercert(self):
        return self.tls.getpeercert()

    def close(self):
        self.sock.close()


def _read(path):
    with open(path, "rb") as f:
        return f.read()


def _peer(sock):
    """The subject's common name of the peer's certificate, or ""."""
    try:
        cert = sock.getpeercert()
    except (AttributeError, ValueError):
        return ""
    for rdn in (cert or {}).get("subject", ()):
        for k, v in rdn:
            if k == "commonName":
                return v
    return ""


def parse_script(text):
    return [s.strip() for s in text.split(",") if s.strip()]


class Server:
    """The listener. scripts: one list of steps per connection (the last one
    for every later connection). client_ca asks TLS peers for a certificate
    of that root; client_optional accepts a peer that offers none. per_device
    counts the connections of each device on its own (Connection.speaker).
    acknowledged: frame types acknowledged (21, code 0) whenever they arrive,
    in any step."""

    def __init__(self, host="127.0.0.1", port=0, certfile=None, keyfile=None, record=None,
                 scripts=None, tls_later=False, client_ca=None, client_optional=False,
                 per_device=False, acknowledged=()):
        self.rec = Recorder(record)
        self.acknowledged = frozenset(acknowledged)
        self.scripts = scripts or [["hold"]]
        self.per_device = per_device
        self.turns = {}  # device -> connections it has made
        self.turns_lock = threading.Lock()
        self.tls = None
        self.tls_later = tls_later
        self.responder = None
        if certfile:
            self.use_tls(certfile, keyfile, client_ca, client_optional)
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind((host, port))
        self.listener.listen(BACKLOG)
        self.port = self.listener.getsockname()[1]
        self.count = 0
        self.thread = None

    def use_tls(self, certfile, keyfile, client_ca=None, client_optional=False):
        """TLS with this certificate and key (PEM) for the coming connections."""
        self.tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.tls.load_cert_chain(certfile, keyfile)
        if client_ca:
            self.tls.verify_mode = ssl.CERT_OPTIONAL if client_optional else ssl.CERT_REQUIRED
            self.tls.load_verify_locations(client_ca)

    @property
    def events(self):
        with self.rec.lock:
            return list(self.rec.events)

    def wait_for(self, predicate, seconds=30):
        """Waits until predicate(events) holds; its last value."""
        deadline = time.monotonic() + seconds
        with self.rec.lock:
            while True:
                value = predicate(list(self.rec.events))
                left = deadline - time.monotonic()
                if value or left <= 0:
                    return value
                self.rec.changed.wait(left)

    def start(self):
        self.rec.add({"ev": "listen", "port": self.port, "tls": bool(self.tls)})
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()
        return self

    def serve(self):
        while True:
            try:
                sock, _ = self.listener.accept()
            except OSError:
                return
            number = self.count
            self.count += 1
            threading.Thread(target=self._handle, args=(number, sock), daemon=True).start()

    def start_responder(self, answers, bind):
        self.responder = discovery.Responder(self.rec, answers, self.port, bind).start()
        return self

    def _handle(self, number, sock):
        try:
            self._converse(number, sock)
        finally:
            # After the device's turn is settled: a test that connects
            # again waits for this, not for the close.
            self.rec.add({"ev": "ended", "conn": number})

    def _converse(self, number, sock):
        secure = bool(self.tls) and not self.tls_later
        if secure:
            try:
                sock.settimeout(30)
                sock = self.tls.wrap_socket(sock, server_side=True)
            except (OSError, ssl.SSLError) as e:
                self.rec.add({"ev": "tls-error", "conn": number, "why": str(e)})
                sock.close()
                return
        self.rec.add({"ev": "accept", "conn": number, "tls": secure,
                      "peer": _peer(sock) if secure else ""})
        conn = Connection(number, sock, self.rec, self.tls, self.acknowledged)
        turn = number
        if self.per_device:
            try:
                device = conn.speaker()
            except (OSError, ssl.SSLError) as e:
                self.rec.add({"ev": "closed", "conn": number, "why": str(e)})
                sock.close()
                return
            if device is None:
                conn.give_up("first message")
                return
            with self.turns_lock:
                turn = self.turns.get(device, 0)
                self.turns[device] = turn + 1
        steps = self.scripts[min(turn, len(self.scripts) - 1)]
        if self.per_device and conn.tls_started and "starttls" in steps:
            # The device stored the switch to TLS in a conversation that did
            # not end: it has had the part before it.
            steps = steps[steps.index("starttls"):]
        went_through = conn.run(steps)
        if self.per_device and not went_through:
            # The device comes back to the conversation it did not finish.
            with self.turns_lock:
                if self.turns.get(device) == turn + 1:
                    self.turns[device] = turn

    def stop(self):
        try:
            self.listener.close()
        except OSError:
            pass


def main(argv=None):
    p = argparse.ArgumentParser(description="Test DS server")
    p.add_argument("--host", default="127.0.0.1")
    p.add_argument("--port", type=int, default=0)
    p.add_argument("--port-file")
    p.add_argument("--record")
    p.add_argument("--cert")
    p.add_argument("--key")
    p.add_argument("--tls-later", action="store_true")
    p.add_argument("--per-device", action="store_true")
    p.add_argument("--client-ca")
    p.add_argument("--udp-answer", action="append", default=[])
    p.add_argument("--udp-bind", default="127.255.255.255")
    p.add_argument("--script", action="append", default=[])
    a = p.parse_args(argv)
    scripts = [parse_script(s) for s in a.script] or None
    try:
        server = Server(a.host, a.port, a.cert, a.key, a.record, scripts, a.tls_later,
                        a.client_ca, per_device=a.per_device).start()
        if a.udp_answer:
            server.start_responder(a.udp_answer, a.udp_bind)
    except OSError as e:
        # One line for the person or script that started it, no traceback.
        if e.errno == errno.EADDRINUSE:
            print("port %d is in use" % a.port, file=sys.stderr, flush=True)
        else:
            print("cannot listen on %s:%d: %s" % (a.host, a.port, e.strerror or e),
                  file=sys.stderr, flush=True)
        return 1
    try:
        if a.port_file:
            tmp = a.port_file + ".tmp"
            with open(tmp, "w") as f:
                f.write("%d\n" % server.port)
            os.replace(tmp, a.port_file)
        print("listening on %s:%d" % (a.host, server.port), flush=True)
        while True:
            time.sleep(3600)
    except KeyboardInterrupt:
        pass
    server.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
