#!/usr/bin/python3
"""The two ends of an X11 round trip for the forwarding benchmark.

    x11_echo.py display PORTFILE   an X display on the first free port from
        6100: it answers each connection's set-up with success and then
        sends every byte back
    x11_echo.py client SIZE        run on the server through the session:
        connects to DISPLAY with the authorisation xauth holds, sends SIZE
        bytes of the forward peers' stream while reading them back, prints
        their SHA-256 and length

The display's port file gets the display number once it listens.
"""
import os
import socket
import struct
import subprocess
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import forward_peers  # noqa: E402


def read_exact(s, n):
    data = b""
    while len(data) < n:
        piece = s.recv(n - len(data))
        if not piece:
            raise EOFError
        data += piece
    return data


def pad(n):
    return n + (-n % 4)


def serve(portfile):
    s = socket.socket()
    for port in range(6100, 6400):
        try:
            s.bind(("127.0.0.1", port))
            break
        except OSError:
            continue
    s.listen(16)
    with open(portfile + ".tmp", "w") as f:
        f.write(str(port - 6000))
    os.rename(portfile + ".tmp", portfile)

    def connection(c):
        try:
            head = read_exact(c, 12)
            fmt = ">" if head[0:1] == b"B" else "<"
            name_len, data_len = struct.unpack(fmt + "HH", head[6:10])
            read_exact(c, pad(name_len) + pad(data_len))
            c.sendall(bytes([1, 0]) + struct.pack(fmt + "HHH", 11, 0, 0))
            while True:
                b = c.recv(262144)
                if not b:
                    break
                c.sendall(b)
        except (OSError, EOFError):
            pass
        c.close()

    while True:
        c, _ = s.accept()
        threading.Thread(target=connection, args=(c,), daemon=True).start()


def client(size):
    display = os.environ["DISPLAY"]
    out = subprocess.run(["/usr/bin/xauth", "list", display], capture_output=True, text=True,
                         check=True).stdout.split()
    name, data = out[1].encode(), bytes.fromhex(out[2])
    number = int(display.split(":", 1)[1].split(".")[0])
    c = socket.create_connection(("127.0.0.1", 6000 + number))
    c.sendall(b"l\0" + struct.pack("<HHHH", 11, 0, len(name), len(data)) + b"\0\0" +
              name + bytes(pad(len(name)) - len(name)) + data + bytes(pad(len(data)) - len(data)))
    reply = read_exact(c, 8)
    if reply[0] != 1:
        sys.exit("the display refused the set-up")
    print(*forward_peers.roundtrip(c, size))


if __name__ == "__main__":
    if sys.argv[1] == "display":
        serve(sys.argv[2])
    else:
        client(int(sys.argv[2]))
