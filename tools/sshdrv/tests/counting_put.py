#!/usr/bin/env python3
"""Sends SIZE bytes of forward_peers.py's stream to a port and keeps the
count sent so far in COUNTFILE (rewritten after every block), then waits
for the other side to close.

    counting_put.py PORT SIZE COUNTFILE
"""
import os
import socket
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import forward_peers  # noqa: E402


def main():
    port, size, countfile = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
    c = socket.create_connection(("127.0.0.1", port))
    sent = 0
    for b in forward_peers.stream(size):
        c.sendall(b)
        sent += len(b)
        with open(countfile + ".tmp", "w") as f:
            f.write(str(sent))
        os.rename(countfile + ".tmp", countfile)
    c.shutdown(socket.SHUT_WR)
    c.recv(1)
    c.close()


if __name__ == "__main__":
    main()
