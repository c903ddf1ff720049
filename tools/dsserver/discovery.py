"""UDP discovery responder of the test DS (see docs/protocol.md, "Discovery").

Listens for the device's 128-byte requests on port 5494 and answers each
with the datagrams of its answer list. Every answer is one datagram sent to
the request's sender from a socket bound to the answer's source port (by
default the DS's TCP port, which is how the device learns it).

An answer spec is a comma-separated list of k=v:
  site=TEXT   site name (default empty)
  host=TEXT   host field (8-bit, up to 40 bytes; default "ds")
  port=N      port field (default: the source port)
  kind=N      kind field (default 1)
  form=F      whole (default), short (the first 60 bytes), double (two copies
              in one datagram), foreign (128 bytes without the marker and a
              kind of 7), trailing (a whole packet and 20 more bytes)
  from=N      source port (default: the DS port)
"""

import socket
import struct
import threading

PACKET = 128
PORT = 5494


def packet(kind, host=b"", port=0, site=""):
    host = host[:40].ljust(40, b"\0")
    site = site.encode("utf-16-le")[:80].ljust(80, b"\0")
    return struct.pack("<HH", 1, kind) + host + struct.pack("<I", port) + site


def parse_packet(data):
    """(marker, kind, host bytes, port, site) of one 128-byte packet."""
    marker, kind = struct.unpack("<Hh", data[:4])
    host = data[4:44].split(b"\0")[0]
    port = struct.unpack("<I", data[44:48])[0]
    site = data[48:128].decode("utf-16-le", "replace").split("\0")[0]
    return marker, kind, host, port, site


def parse_answer(text):
    spec = {}
    for kv in text.split(","):
        if kv:
            k, _, v = kv.partition("=")
            spec[k] = v
    return spec


class Responder:
    def __init__(self, recorder, answers, ds_port, bind="0.0.0.0", answer_host="127.0.0.1"):
        self.rec = recorder
        self.answers = [parse_answer(a) for a in answers]
        self.ds_port = ds_port
        self.answer_host = answer_host
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
        # Bound to the broadcast address, the listener hears broadcasts only,
        # so unicast answers to the device's port reach the device alone.
        self.sock.bind((bind, PORT))
        self.senders = {}

    def sender(self, port):
        if port not in self.senders:
            s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            s.bind((self.answer_host, port))
            self.senders[port] = s
        return self.senders[port]

    def start(self):
        threading.Thread(target=self.serve, daemon=True).start()
        return self

    def datagram(self, spec, source):
        host = spec.get("host", "ds").encode("latin-1")
        body = packet(int(spec.get("kind", 1)), host, int(spec.get("port", source)),
                      spec.get("site", ""))
        form = spec.get("form", "whole")
        if form == "short":
            return body[:60]
        if form == "double":
            return body + body
        if form == "foreign":
            return struct.pack("<HH", 0x4745, 7) + body[4:]
        if form == "trailing":
            return body + body[:20]
        return body

    def serve(self):
        while True:
            try:
                data, sender = self.sock.recvfrom(65536)
            except OSError:
                return
            ev = {"ev": "udp-request", "from": "%s:%d" % sender, "length": len(data)}
            if len(data) >= PACKET:
                marker, kind, _, _, site = parse_packet(data[:PACKET])
                ev.update({"marker": marker, "kind": kind, "site": site})
                if kind != 0:
                    continue
            self.rec.add(ev)
            for spec in self.answers:
                source = int(spec.get("from", self.ds_port))
                self.sender(source).sendto(self.datagram(spec, source), sender)
                self.rec.add({"ev": "udp-answer", "to": "%s:%d" % sender, "from": source})

    def stop(self):
        for s in [self.sock] + list(self.senders.values()):
            try:
                s.close()
            except OSError:
                pass
