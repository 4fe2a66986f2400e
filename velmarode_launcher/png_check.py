"""Whether an icon file given as a PNG is a whole, valid PNG image: its
signature, then chunks whose lengths stay in the file and whose CRCs match,
the header chunk first and the end chunk last (as the PNG format has them,
with zlib's CRC-32, which PNG uses). A damaged PNG is named as one, rather than
taken for an .ico that it is not."""
import struct
import sys
import zlib

from .bounded_files import IMAGE_BOUND, Unreadable, read_file
from .launcher.ico_format import PNG_SIGNATURE


def looks_like_png(path, data):
    """Whether a file is meant to be a PNG: its name, or the start of its signature."""
    return path.lower().endswith(".png") or data[1:4] == b"PNG"


def png_fault(data):
    """Why the bytes are no valid PNG, as text; None when they are one."""
    if not data.startswith(PNG_SIGNATURE):
        return "it does not begin with the PNG signature"
    at, first = len(PNG_SIGNATURE), True
    while True:
        if at + 8 > len(data):
            return "it is cut short (no end chunk)"
        length, kind = struct.unpack_from(">I4s", data, at)
        if at + 12 + length > len(data):
            return "it is cut short (its %s chunk ends beyond the file)" % kind.decode("latin-1")
        if first and kind != b"IHDR":
            return "its first chunk is not the header (IHDR)"
        crc = struct.unpack_from(">I", data, at + 8 + length)[0]
        if zlib.crc32(data[at + 4:at + 8 + length]) != crc:
            return "it is damaged (the CRC of its %s chunk does not match)" % kind.decode("latin-1")
        if kind == b"IEND":
            return None
        at, first = at + 12 + length, False


def icon_fault(path):
    """Why the icon file at path cannot serve as a PNG, as text (its kind,
    when it is no regular file); None when it is a valid PNG or not meant
    to be one (an .ico is judged when the icon is made)."""
    try:
        data = read_file(path, IMAGE_BOUND, "the icon")
    except Unreadable as error:
        return error.reason
    fault = png_fault(data) if looks_like_png(path, data) else None
    return "is not a valid PNG: %s" % fault if fault else None


def main(arguments):
    """Refuses, with the icon's line as the icon is made and status 1, an
    icon file meant to be a PNG that is no valid one; 0 for any other file."""
    fault = icon_fault(arguments[0])
    if fault:
        print("icon %s: %s" % (arguments[0], fault), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
