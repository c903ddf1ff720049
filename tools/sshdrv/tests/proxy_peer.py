"""A scripted proxy for the driver's tests: serves one client on loopback in
one of the proxy kinds, records what the client asked for, connects to the
requested destination and relays. The reply goes out together with the
destination's first bytes, in one segment.

    proxy_peer.py MODE PORT_FILE RECORD_FILE [USER PASS]

MODE: http, http-auth, socks4, socks5, socks5-pass, socks5-chap, telnet,
socks5-refuse. RECORD_FILE gets "host=", "port=", "raw=" (the client's
bytes before the reply, in hex) and "auth=" (ok or refused) lines.
"""
import base64
import hashlib
import hmac
import os
import select
import socket
import struct
import sys

mode, port_file, record_file = sys.argv[1:4]
user = sys.argv[4].encode() if len(sys.argv) > 4 else b""
password = sys.argv[5].encode() if len(sys.argv) > 5 else b""

listener = socket.socket()
listener.bind(("127.0.0.1", 0))
listener.listen(1)
listener.settimeout(60)
with open(port_file + ".tmp", "w") as f:
    f.write(str(listener.getsockname()[1]))
os.rename(port_file + ".tmp", port_file)

client, _ = listener.accept()
client.settimeout(60)
raw = bytearray()


def read(n):
    out = b""
    while len(out) < n:
        chunk = client.recv(n - len(out))
        if not chunk:
            raise EOFError
        out += chunk
    raw.extend(out)
    return out


def read_until_nul():
    out = b""
    while True:
        c = read(1)
        if c == b"\0":
            return out
        out += c


def record(host, port, auth):
    with open(record_file + ".tmp", "w") as f:
        f.write("host=%s\nport=%d\nraw=%s\nauth=%s\n" % (host, port, raw.hex(), auth))
    os.rename(record_file + ".tmp", record_file)


def finish(host, port, reply_ok, auth="ok"):
    """Connects to the destination, then sends the reply with its first bytes."""
    record(host, port, auth)
    upstream = socket.create_connection((host, port), timeout=30)
    first = upstream.recv(4096)
    client.sendall(reply_ok + first)
    socks = [client, upstream]
    while True:
        ready, _, _ = select.select(socks, [], [], 60)
        if not ready:
            return
        for s in ready:
            data = s.recv(65536)
            if not data:
                return
            (upstream if s is client else client).sendall(data)


def socks5_reply(status):
    return bytes([5, status, 0, 1, 127, 0, 0, 1, 0, 0])


def socks5_request():
    ver, cmd, _, atyp = read(4)
    if atyp == 1:
        host = socket.inet_ntoa(read(4))
    elif atyp == 3:
        host = read(read(1)[0]).decode()
    else:
        host = socket.inet_ntop(socket.AF_INET6, read(16))
    (port,) = struct.unpack(">H", read(2))
    return host, port


if mode in ("http", "http-auth"):
    head = b""
    while b"\r\n\r\n" not in head:
        head += read(1)
    lines = head.decode().split("\r\n")
    target = lines[0].split()[1]
    host, port = target.rsplit(":", 1)
    if mode == "http-auth":
        want = "Proxy-Authorization: Basic " + base64.b64encode(user + b":" + password).decode()
        if want not in lines:
            record(host, int(port), "refused")
            client.sendall(b"HTTP/1.1 407 Proxy Authentication Required\r\n"
                           b"Proxy-Authenticate: Basic realm=\"test\"\r\n\r\n")
            sys.exit(0)
    finish(host, int(port), b"HTTP/1.1 200 Connection established\r\nProxy-agent: peer\r\n\r\n")
elif mode == "socks4":
    ver, cmd = read(2)
    (port,) = struct.unpack(">H", read(2))
    address = read(4)
    read_until_nul()  # user
    if address[:3] == b"\0\0\0" and address[3] != 0:
        host = read_until_nul().decode()
    else:
        host = socket.inet_ntoa(address)
    finish(host, port, bytes([0, 90, 0, 0, 0, 0, 0, 0]))
elif mode.startswith("socks5"):
    ver, n = read(2)
    methods = read(n)
    if mode == "socks5-pass":
        client.sendall(bytes([5, 2]))
        read(1)
        u = read(read(1)[0])
        p = read(read(1)[0])
        ok = u == user and p == password
        client.sendall(bytes([1, 0 if ok else 1]))
        if not ok:
            record("", 0, "refused")
            sys.exit(0)
    elif mode == "socks5-chap":
        client.sendall(bytes([5, 3]))
        ver, count = read(2)
        attributes = {}
        for _ in range(count):
            kind, length = read(2)
            attributes[kind] = read(length)
        challenge = os.urandom(16)
        client.sendall(bytes([1, 1, 3, 16]) + challenge)
        ver, count = read(2)
        kind, length = read(2)
        response = read(length)
        want = hmac.new(password, challenge, hashlib.md5).digest()
        ok = kind == 4 and response == want and attributes.get(2) == user
        client.sendall(bytes([1, 1, 0, 1, 0 if ok else 1]))
        if not ok:
            record("", 0, "refused")
            sys.exit(0)
    else:
        client.sendall(bytes([5, 0]))
    host, port = socks5_request()
    if mode == "socks5-refuse":
        record(host, port, "ok")
        client.sendall(socks5_reply(5))
        client.recv(1)
        sys.exit(0)
    finish(host, port, socks5_reply(0))
elif mode == "telnet":
    line = b""
    while not line.endswith(b"\n"):
        line += read(1)
    _, host, port = line.decode().split()
    finish(host, int(port), b"")
