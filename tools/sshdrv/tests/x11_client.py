#!/usr/bin/python3
"""A scripted X client, run on the server through the session: it reads the
display from DISPLAY and the fake authorisation from `xauth list`, sends one
connection set-up per step and reports what the display side answered.

    x11_client.py ORDER STEP...

ORDER is "B" (16-bit fields most significant byte first) or "l" (least
significant first). Each STEP opens a connection to 127.0.0.1 and sends:
  good          the authorisation as xauth holds it (for XDM-AUTHORIZATION-1
                the data built from the key, this connection's address and
                port and the current time)
  again         the XDM data of the previous step once more, on a new
                connection from the same address and port
  wrong-proto   the other protocol's name
  short         the data less its last byte
  wrong-value   the data with its first byte changed
  bad-check     XDM data built with a wrong check value
  late / early  XDM data whose time stamp is 1300 seconds after / before now

One line per step on standard output:
  accepted                 the display answered the set-up with success
  refused REASON           a set-up failure; REASON is the text it carried
  malformed TEXT           a reply that does not read as a set-up failure
and after a refusal " closed" when the connection ended after the reply.
"""
import os
import socket
import struct
import subprocess
import sys
import time

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes


def xauth_entry():
    display = os.environ["DISPLAY"]
    out = subprocess.run(["/usr/bin/xauth", "list", display], capture_output=True,
                         text=True, check=True).stdout.split()
    return out[1], bytes.fromhex(out[2])


def display_port():
    display = os.environ["DISPLAY"]
    number = display.split(":", 1)[1].split(".")[0]
    return 6000 + int(number)


def des_key(key7):
    bits = int.from_bytes(key7, "big")
    return bytes(((bits >> (49 - 7 * i)) & 0x7F) << 1 for i in range(8))


def xdm_data(fake, address, port, when, check=None):
    plain = (check or fake[:8]) + socket.inet_aton(address) + struct.pack(">HI", port, when)
    plain += bytes(6)
    # Single DES is triple DES with one key three times.
    enc = Cipher(algorithms.TripleDES(des_key(fake[9:16]) * 3), modes.CBC(bytes(8))).encryptor()
    return enc.update(plain) + enc.finalize()


def pad(b):
    return b + bytes(-len(b) % 4)


def read_exact(s, n):
    data = b""
    while len(data) < n:
        piece = s.recv(n - len(data))
        if not piece:
            break
        data += piece
    return data


def setup(order, s, name, data):
    fmt = ">" if order == "B" else "<"
    head = order.encode() + b"\x00" + struct.pack(fmt + "HHHH", 11, 0, len(name), len(data))
    s.sendall(head + b"\x00\x00" + pad(name) + pad(data))
    reply = read_exact(s, 8)
    if len(reply) < 8:
        return "malformed short reply %r" % reply
    if reply[0] == 1:
        return "accepted"
    if reply[0] != 0:
        return "malformed status %d" % reply[0]
    n = reply[1]
    major, minor, units = struct.unpack(fmt + "HHH", reply[2:8])
    if (major, minor) != (11, 0):
        return "malformed version %d.%d" % (major, minor)
    rest = read_exact(s, units * 4)
    if len(rest) != units * 4 or units * 4 != (n + 3) // 4 * 4 or any(rest[n:]):
        return "malformed length %d units %d got %d" % (n, units, len(rest))
    line = "refused " + rest[:n].decode(errors="replace")
    if s.recv(1) == b"":
        line += " closed"
    return line


def main():
    order = sys.argv[1]
    proto, fake = xauth_entry()
    xdm = proto == "XDM-AUTHORIZATION-1"
    other = b"MIT-MAGIC-COOKIE-1" if xdm else b"XDM-AUTHORIZATION-1"
    last, last_port = None, 0
    # Every port a step used stays held once its connection is gone: no other
    # connection on the machine takes the one "again" binds, and no later
    # step is given an earlier one, whose address, port and second would make
    # its XDM data a replay of that step's.
    holders = []
    for step in sys.argv[2:]:
        s = socket.socket()
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.bind(("127.0.0.1", last_port if step == "again" else 0))
        if step != "again":
            holder = socket.socket()
            holder.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            holder.bind(s.getsockname())
            holders.append(holder)
        s.connect(("127.0.0.1", display_port()))
        address, port = s.getsockname()[:2]
        now = int(time.time())
        name, data = proto.encode(), fake
        if xdm:
            data = xdm_data(fake, address, port, now)
        if step == "again":
            data = last
        elif step == "wrong-proto":
            name = other
        elif step == "short":
            data = data[:-1]
        elif step == "wrong-value":
            data = bytes([data[0] ^ 0xFF]) + data[1:]
        elif step == "bad-check":
            data = xdm_data(fake, address, port, now, bytes(8))
        elif step in ("late", "early"):
            data = xdm_data(fake, address, port, now + (1300 if step == "late" else -1300))
        last, last_port = data, port
        print(setup(order, s, name, data), flush=True)
        # An abortive close leaves no TIME_WAIT, so the held port can be
        # connected from again.
        s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        s.close()


if __name__ == "__main__":
    main()
