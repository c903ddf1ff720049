#!/usr/bin/python3
"""The two ends of an X11 connection for the SSH-1 X11 test.

    ssh1_x11.py display PORT READYFILE RECORD   a display on 127.0.0.1:PORT:
        each connection's set-up header is written to RECORD as
        "setup ORDER NAMELEN DATALEN" and answered with a success
    ssh1_x11.py client PORT HEXDATA             an X client (byte order "l")
        sending MIT-MAGIC-COOKIE-1 with the data; prints "accepted" or
        "refused REASON"
"""
import socket
import struct
import sys


def read_exact(conn, n):
    data = b""
    while len(data) < n:
        chunk = conn.recv(n - len(data))
        if not chunk:
            break
        data += chunk
    return data


def pad(n):
    return (4 - n % 4) % 4


def display(port, ready, record):
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("127.0.0.1", port))
    s.listen(8)
    open(ready, "w").write("ready\n")
    while True:
        conn, _ = s.accept()
        head = read_exact(conn, 12)
        if len(head) < 12:
            conn.close()
            continue
        fmt = "<HHHHH" if head[0:1] == b"l" else ">HHHHH"
        _, _, namelen, datalen, _ = struct.unpack(fmt, head[2:12])
        read_exact(conn, namelen + pad(namelen) + datalen + pad(datalen))
        with open(record, "a") as f:
            f.write("setup %s %d %d\n" % (head[0:1].decode(), namelen, datalen))
        conn.sendall(b"\x01" + b"\x00" * 7)
        conn.close()


def client(port, hexdata):
    name = b"MIT-MAGIC-COOKIE-1"
    data = bytes.fromhex(hexdata)
    c = socket.create_connection(("127.0.0.1", port), timeout=20)
    head = b"l\x00" + struct.pack("<HHHH", 11, 0, len(name), len(data)) + b"\x00\x00"
    c.sendall(head + name + b"\x00" * pad(len(name)) + data + b"\x00" * pad(len(data)))
    reply = read_exact(c, 8)
    if reply[:1] == b"\x01":
        print("accepted")
        return
    reason_len = reply[1] if len(reply) > 1 else 0
    reason = read_exact(c, reason_len + pad(reason_len))[:reason_len]
    print("refused " + reason.decode(errors="replace"))


if __name__ == "__main__":
    if sys.argv[1] == "display":
        display(int(sys.argv[2]), sys.argv[3], sys.argv[4])
    else:
        client(int(sys.argv[2]), sys.argv[3])
