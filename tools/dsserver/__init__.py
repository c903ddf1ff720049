"""Test Zodezadidu Vezavu: the server side of the DS and PC protocols.

codec: elements, DS frames and message bodies, PC envelopes (docs/protocol.md).
"""
