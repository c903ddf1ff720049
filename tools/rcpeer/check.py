"""The peer's side of the protocol check (docs/remote-control.md)."""

MULTIPLIER = 0x6D
SELECTOR_A = 2
SELECTOR_B = 7
FAILED = 0x80


def position(selector):
    p = selector % 8
    if p in (SELECTOR_A, SELECTOR_B):
        p += 1
    return 0 if p == 8 else p


def first_position(block):
    return position(block[SELECTOR_A])


def check_byte(block):
    """The check byte at the position the second selector names."""
    return block[position(block[SELECTOR_B])]


def first_request(asked):
    """A first request whose first selector names a byte holding asked."""
    b = bytearray(8)
    b[SELECTOR_A] = 4
    b[position(4)] = asked
    return bytes(b)


def answer(value):
    """A second request that returns value at its second selector's place."""
    b = bytearray(8)
    b[SELECTOR_B] = 3
    b[position(3)] = value
    return bytes(b)


def held(block):
    return not check_byte(block) & FAILED
