"""Hides bytes inside a signed PE image's certificate table, after its
signature's structure, where the Authenticode digest does not reach: the
image's entry and the table's directory grown to hold them, as a file
altered after signing is. Run as a program, it changes the file named."""
import struct
import sys

HIDDEN = b"hidden!!"


def hide_in_certificate_table(path, hidden=HIDDEN):
    with open(path, "rb") as file:
        data = bytearray(file.read())
    directory = struct.unpack_from("<I", data, 0x3C)[0] + 24 + 112 + 4 * 8  # PE32+: the security directory
    offset, size = struct.unpack_from("<II", data, directory)
    assert size and offset + size == len(data), "the image carries no certificate table at its end"
    struct.pack_into("<II", data, directory, offset, size + len(hidden))
    struct.pack_into("<I", data, offset, size + len(hidden))
    with open(path, "wb") as file:
        file.write(bytes(data) + hidden)


if __name__ == "__main__":
    hide_in_certificate_table(sys.argv[1])
