#!/usr/bin/python3
"""A recording relay in front of an X display: every connection to the
listening port is relayed to the display's port, and what the display
received as the connection set-up is written down.

    x11_relay.py PORTFILE RECORD TARGETPORT

Listens on 127.0.0.1 on a free port and writes its number to PORTFILE.
RECORD gets one line per connection once it has ended:
  setup ORDER NAMELEN DATALEN    the set-up header that went to the display
  none                           nothing arrived before the connection closed
  unreachable ERROR              the display refused the relay's connection
"""
import socket
import struct
import sys
import threading


def pump(src, dst, first=None):
    try:
        while True:
            data = src.recv(65536)
            if not data:
                break
            if first is not None and not first:
                first.append(data)
            dst.sendall(data)
    except OSError:
        pass
    try:
        dst.shutdown(socket.SHUT_WR)
    except OSError:
        pass


def write_line(record, lock, line):
    with lock:
        with open(record, "a") as f:
            f.write(line + "\n")


def serve(conn, record, target, lock):
    try:
        display = socket.create_connection(("127.0.0.1", target))
    except OSError as e:
        # The client sees its connection end instead of waiting for ever.
        conn.close()
        write_line(record, lock, "unreachable %s" % e)
        return
    first = []
    back = threading.Thread(target=pump, args=(display, conn), daemon=True)
    back.start()
    pump(conn, display, first)
    back.join()
    conn.close()
    display.close()
    head = first[0] if first else b""
    if len(head) >= 12:
        fmt = ">" if head[:1] == b"B" else "<"
        n, d = struct.unpack(fmt + "HH", head[6:10])
        line = "setup %s %d %d" % (head[:1].decode(errors="replace"), n, d)
    else:
        line = "none"
    write_line(record, lock, line)


def main():
    portfile, record, target = sys.argv[1], sys.argv[2], int(sys.argv[3])
    ls = socket.socket()
    ls.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    ls.bind(("127.0.0.1", 0))
    ls.listen(16)
    with open(portfile + ".tmp", "w") as f:
        f.write(str(ls.getsockname()[1]))
    import os
    os.rename(portfile + ".tmp", portfile)
    lock = threading.Lock()
    while True:
        conn, _ = ls.accept()
        threading.Thread(target=serve, args=(conn, record, target, lock), daemon=True).start()


if __name__ == "__main__":
    main()
