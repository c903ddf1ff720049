"""A TLS 1.2 server on loopback that sends its last handshake flight (its
ChangeCipherSpec and Finished) together with one line of application data in
one write, so the client receives the line with the end of its handshake.
Prints its port first. Arguments: the server's certificate and key files."""
import socket
import ssl
import sys

ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
ctx.load_cert_chain(sys.argv[1], sys.argv[2])
ctx.maximum_version = ssl.TLSVersion.TLSv1_2
listener = socket.socket()
listener.bind(("127.0.0.1", 0))
listener.listen(1)
listener.settimeout(300)
print(listener.getsockname()[1], flush=True)
conn, _ = listener.accept()
conn.settimeout(300)
incoming, outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
tls = ctx.wrap_bio(incoming, outgoing, server_side=True)
while True:
    try:
        tls.do_handshake()
        break
    except ssl.SSLWantReadError:
        flight = outgoing.read()
        if flight:
            conn.sendall(flight)
        data = conn.recv(65536)
        if not data:
            sys.exit(1)
        incoming.write(data)
tls.write(b"sent with the last flight\n")
conn.sendall(outgoing.read())
# Held open until the client has read the line and closes.
while conn.recv(65536):
    pass
