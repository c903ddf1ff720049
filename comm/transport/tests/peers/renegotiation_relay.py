"""Relays one TLS connection from a client to a server on loopback and sends
the server's first handshake record after application data (a renegotiation
request) together with the record after it in one write, so the client
receives both at once. Prints its port first, then "holding" once it holds
the request. Argument: the server's port."""
import select
import socket
import sys

srv = socket.socket()
srv.bind(("127.0.0.1", 0))
srv.listen(1)
srv.settimeout(20)
print(srv.getsockname()[1], flush=True)
client, _ = srv.accept()
server = socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=20)

HANDSHAKE, APPLICATION_DATA = 22, 23
pending = b""  # server bytes not yet sent: whole records are judged
seen_data = False
holding = None  # the renegotiation request, waiting for the next record
done = False  # the request went out: the rest passes as it comes


def records(data):
    """Splits off the complete records at the front of data."""
    out = []
    while len(data) >= 5:
        size = 5 + int.from_bytes(data[3:5], "big")
        if len(data) < size:
            break
        out.append(data[:size])
        data = data[size:]
    return out, data


while True:
    ready, _, _ = select.select([client, server], [], [], 30)
    if not ready:
        break
    if client in ready:
        data = client.recv(65536)
        if not data:
            break
        server.sendall(data)
    if server in ready:
        data = server.recv(65536)
        if not data:
            break
        if done:
            client.sendall(data)
            continue
        found, pending = records(pending + data)
        out = b""
        for record in found:
            if holding is not None:
                out += holding + record
                holding = None
                done = True
            elif not done and seen_data and record[0] == HANDSHAKE:
                holding = record
                print("holding", flush=True)
            else:
                seen_data |= record[0] == APPLICATION_DATA
                out += record
        if done:
            out += pending
            pending = b""
        if out:
            client.sendall(out)
client.close()
server.close()
