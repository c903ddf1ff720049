"""TLS 1.2 server for one client: answers one line reversed and sends
close_notify in the same write, so both records reach the client together.
Prints its port first. Arguments: certificate, key."""
import socket
import ssl
import sys

ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
ctx.load_cert_chain(sys.argv[1], sys.argv[2])
ctx.maximum_version = ssl.TLSVersion.TLSv1_2
srv = socket.socket()
srv.bind(("127.0.0.1", 0))
srv.listen(1)
srv.settimeout(20)
print(srv.getsockname()[1], flush=True)
conn, _ = srv.accept()
conn.settimeout(5)

# Memory BIOs: the TLS records are collected here and written when chosen.
incoming = ssl.MemoryBIO()
outgoing = ssl.MemoryBIO()
tls = ctx.wrap_bio(incoming, outgoing, server_side=True)


def flush():
    data = outgoing.read()
    if data:
        conn.sendall(data)


def receive():
    data = conn.recv(16384)
    if not data:
        sys.exit(0)
    incoming.write(data)


while True:
    try:
        tls.do_handshake()
        break
    except ssl.SSLWantReadError:
        flush()
        receive()
flush()

line = b""
while not line.endswith(b"\n"):
    try:
        line += tls.read(100)
    except ssl.SSLWantReadError:
        receive()
    except ssl.SSLZeroReturnError:
        sys.exit(0)

tls.write(line[:-1][::-1] + b"\n")
try:
    tls.unwrap()
except (ssl.SSLWantReadError, ssl.SSLError):
    pass
flush()  # the answer and close_notify in one write

# Waits for the client's own close (or its going away) before closing.
conn.settimeout(0.5)
try:
    while conn.recv(16384):
        pass
except OSError:
    pass
conn.close()
