"""TLS 1.2 server for one client: answers one line reversed, then sends
close_notify. Prints its port first. Arguments: certificate, key."""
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
s = ctx.wrap_socket(conn, server_side=True)
line = b""
while not line.endswith(b"\n"):
    data = s.recv(100)
    if not data:
        break
    line += data
s.sendall(line[:-1][::-1] + b"\n")
s.settimeout(0.5)
try:
    s.unwrap()
except (OSError, ssl.SSLError):
    pass
conn.close()
