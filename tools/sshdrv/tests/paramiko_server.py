"""A paramiko SSH server for the driver's tests (Debian's python3 with
python3-paramiko): listens on a loopback port, writes the port to a file,
lets paramiko serve the connection until the client leaves, and writes the
client's version line as paramiko read it (hex) into a second file.

    paramiko_server.py PORTFILE LINEFILE
"""
import os
import socket
import sys

import paramiko


def main():
    portfile, linefile = sys.argv[1:3]
    key = paramiko.RSAKey.generate(1024)
    srv = socket.socket()
    srv.bind(("127.0.0.1", 0))
    srv.listen(1)
    with open(portfile + ".tmp", "w") as f:
        f.write(str(srv.getsockname()[1]))
    os.rename(portfile + ".tmp", portfile)
    conn, _ = srv.accept()
    t = paramiko.Transport(conn)
    t.add_server_key(key)
    try:
        t.start_server(server=paramiko.ServerInterface())
    except Exception:
        pass
    t.join(20)
    with open(linefile, "w") as f:
        f.write((t.remote_version or "").encode().hex())
    t.close()


main()
