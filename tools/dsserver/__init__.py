"""Test Zodezadidu Vezavu: the server side of the DS and PC protocols.

codec: elements, DS frames and message bodies, PC envelopes (docs/protocol.md).
nvlist: the name=value text of messages 22 and 23.
server: the TCP/TLS listener with per-connection scripts and a decoded record.
"""
