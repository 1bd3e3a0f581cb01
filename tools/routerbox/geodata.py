"""Small geo data files in the geoip/geosite layout, for the demo and the tests."""
import os


def varint(n):
    out = bytearray()
    while True:
        byte = n & 0x7F
        n >>= 7
        out.append(byte | (0x80 if n else 0))
        if not n:
            return bytes(out)


def length_field(field, body):
    return varint(field << 3 | 2) + varint(len(body)) + body


def geo_bytes(names):
    """A geo file whose entries carry these names and a small payload each."""
    return b"".join(length_field(1, length_field(1, n.encode()) + length_field(2, b"\x10\x18payload"))
                    for n in names)


def geo_file(path, names):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(geo_bytes(names))
    return path
