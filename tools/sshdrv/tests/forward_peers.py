#!/usr/bin/env python3
"""Loopback services behind the forwards of the driver's tests.

    forward_peers.py source PORTFILE SIZE     sends SIZE bytes of a fixed
        pseudo-random stream to each connection, then closes it
    forward_peers.py sink PORTFILE OUTFILE    writes the SHA-256 and length
        of each connection's bytes, one line per connection, to OUTFILE
    forward_peers.py fetch PORT SIZE CHUNK [PAUSE_MS]   connects, reads in
        CHUNK-byte reads (with a pause between them), prints SHA-256 and length
    forward_peers.py put PORT SIZE            sends SIZE bytes of the stream
    forward_peers.py digest SIZE              prints what fetch prints for SIZE
    forward_peers.py echo PORTFILE            sends each connection's bytes back
    forward_peers.py roundtrip PORT SIZE      sends SIZE bytes of the stream while
        reading them back, prints what fetch prints for what came back

The port file gets the listening port once the service listens.
"""
import hashlib
import socket
import sys
import threading
import time


def stream(size):
    """The bytes every side agrees on, in blocks."""
    block = hashlib.sha256(b"tagstage").digest() * 2048  # 64 KiB
    sent = 0
    while sent < size:
        n = min(len(block), size - sent)
        yield block[:n]
        sent += n


def roundtrip(conn, size):
    """Sends the stream's first SIZE bytes on conn from a thread while
    reading as many back; gives their SHA-256 and length."""
    def send():
        for b in stream(size):
            conn.sendall(b)
    t = threading.Thread(target=send, daemon=True)
    t.start()
    got = drain(conn, size, 262144)
    t.join()
    return got


def drain(conn, size, chunk, pause=0):
    """Reads up to SIZE bytes in CHUNK-byte reads (PAUSE seconds apart);
    gives their SHA-256 and length."""
    h, n = hashlib.sha256(), 0
    while n < size:
        b = conn.recv(chunk)
        if not b:
            break
        h.update(b)
        n += len(b)
        if pause:
            time.sleep(pause)
    return h.hexdigest(), n


def listen(portfile):
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("127.0.0.1", 0))
    s.listen(64)
    with open(portfile + ".tmp", "w") as f:
        f.write(str(s.getsockname()[1]))
    import os
    os.rename(portfile + ".tmp", portfile)
    return s


def serve(portfile, handle):
    s = listen(portfile)
    while True:
        conn, _ = s.accept()
        threading.Thread(target=handle, args=(conn,), daemon=True).start()


def main():
    mode = sys.argv[1]
    if mode == "source":
        size = int(sys.argv[3])

        def send(conn):
            for b in stream(size):
                conn.sendall(b)
            conn.close()
        serve(sys.argv[2], send)
    elif mode == "sink":
        out = sys.argv[3]
        lock = threading.Lock()

        def take(conn):
            h, n = hashlib.sha256(), 0
            while True:
                b = conn.recv(65536)
                if not b:
                    break
                h.update(b)
                n += len(b)
            conn.close()
            with lock, open(out, "a") as f:
                f.write("%s %d\n" % (h.hexdigest(), n))
        serve(sys.argv[2], take)
    elif mode == "fetch":
        port, size, chunk = int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
        pause = float(sys.argv[5]) / 1000 if len(sys.argv) > 5 else 0
        c = socket.create_connection(("127.0.0.1", port))
        print(*drain(c, size, chunk, pause))
    elif mode == "put":
        port, size = int(sys.argv[2]), int(sys.argv[3])
        c = socket.create_connection(("127.0.0.1", port))
        for b in stream(size):
            c.sendall(b)
        c.shutdown(socket.SHUT_WR)
        c.recv(1)
        c.close()
    elif mode == "echo":
        def echo(conn):
            while True:
                b = conn.recv(262144)
                if not b:
                    break
                conn.sendall(b)
            conn.close()
        serve(sys.argv[2], echo)
    elif mode == "roundtrip":
        port, size = int(sys.argv[2]), int(sys.argv[3])
        c = socket.create_connection(("127.0.0.1", port))
        print(*roundtrip(c, size))
    elif mode == "digest":
        size = int(sys.argv[2])
        h = hashlib.sha256()
        for b in stream(size):
            h.update(b)
        print(h.hexdigest(), size)


if __name__ == "__main__":
    main()
