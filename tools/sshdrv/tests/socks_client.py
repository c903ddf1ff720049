#!/usr/bin/env python3
"""A scripted SOCKS client for the dynamic forward's tests.

    socks_client.py PORT HEX [split] [max=N]

Sends the bytes of HEX to 127.0.0.1:PORT (one at a time with "split"),
then reads until the server closes (or N bytes arrived) and prints what
came back as hex, followed by " closed" when the server closed.
"""
import socket
import sys


def main():
    port, data = int(sys.argv[1]), bytes.fromhex(sys.argv[2])
    split = "split" in sys.argv[3:]
    most = None
    for a in sys.argv[3:]:
        if a.startswith("max="):
            most = int(a[4:])
    c = socket.create_connection(("127.0.0.1", port))
    c.settimeout(30)
    if split:
        c.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        for b in data:
            c.sendall(bytes([b]))
    else:
        c.sendall(data)
    got = b""
    closed = False
    try:
        while most is None or len(got) < most:
            b = c.recv(65536)
            if not b:
                closed = True
                break
            got += b
    except ConnectionResetError:
        closed = True
    except socket.timeout:
        pass
    print(got.hex() + (" closed" if closed else ""))


if __name__ == "__main__":
    main()
