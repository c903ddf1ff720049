"""A scripted SSH server for the driver's tests: it listens on a loopback
port, writes the port to a file, serves one connection as the mode says and
writes the client's first line (its raw bytes, hex) to a second file.

    scripted_peer.py MODE PORTFILE LINEFILE

Modes: close (close at once), version (send a version line, read the
client's, close), disconnect (then an SSH-2 DISCONNECT packet).
"""
import socket
import struct
import sys


def packet(payload):
    pad = 4
    while (5 + len(payload) + pad) % 8:
        pad += 1
    return struct.pack(">IB", 1 + len(payload) + pad, pad) + payload + b"\0" * pad


def sshstr(b):
    return struct.pack(">I", len(b)) + b


def main():
    mode, portfile, linefile = sys.argv[1:4]
    srv = socket.socket()
    srv.bind(("127.0.0.1", 0))
    srv.listen(1)
    with open(portfile + ".tmp", "w") as f:
        f.write(str(srv.getsockname()[1]))
    import os
    os.rename(portfile + ".tmp", portfile)
    conn, _ = srv.accept()
    if mode == "close":
        conn.close()
        return
    conn.sendall(b"Banner line\r\nSSH-2.0-Scripted_1.0\r\n")
    line = b""
    while not line.endswith(b"\n"):
        b = conn.recv(1)
        if not b:
            break
        line += b
    with open(linefile, "w") as f:
        f.write(line.hex())
    if mode == "disconnect":
        conn.sendall(packet(b"\x01" + struct.pack(">I", 2) + sshstr(b"Too many tries") +
                            sshstr(b"en")))
        conn.recv(100)
    # The client's KEXINIT follows its line: read it all, so the close is
    # an orderly end and not a reset.
    conn.shutdown(socket.SHUT_WR)
    while conn.recv(4096):
        pass
    conn.close()


main()
