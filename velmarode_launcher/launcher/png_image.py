"""Whether bytes are a whole PNG image, read with Python's standard library
alone: its signature, then chunks whose lengths stay in the data and whose
CRCs match (zlib's CRC-32, which PNG uses), the header chunk first and the
end chunk last; and, when asked, its image data inflated in full to exactly
the filtered rows that its header's size, bit depth, colour type and
interlacing give (PNG's specification, sections 7 and 8), each row's filter
one of the five."""
import struct
import zlib

from .ico_format import PNG_SIGNATURE

# The channels of each colour type, and the bit depths it allows.
CHANNELS = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}
DEPTHS = {0: (1, 2, 4, 8, 16), 2: (8, 16), 3: (1, 2, 4, 8), 4: (8, 16), 6: (8, 16)}
# Adam7's passes: (first column, first row, column step, row step).
ADAM7 = ((0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2))
FILTERS = 5
# How much of the inflated data is looked at a time.
STEP = 1 << 20


def chunks(data):
    """The (kind, body) chunks of PNG bytes, the header first and the end
    last; raises ValueError saying what is wrong."""
    if not data.startswith(PNG_SIGNATURE):
        raise ValueError("it does not begin with the PNG signature")
    at, found = len(PNG_SIGNATURE), []
    while True:
        if at + 8 > len(data):
            raise ValueError("it is cut short (no end chunk)")
        length, kind = struct.unpack_from(">I4s", data, at)
        if at + 12 + length > len(data):
            raise ValueError("it is cut short (its %s chunk ends beyond the file)" % kind.decode("latin-1"))
        if not found and kind != b"IHDR":
            raise ValueError("its first chunk is not the header (IHDR)")
        crc = struct.unpack_from(">I", data, at + 8 + length)[0]
        if zlib.crc32(data[at + 4:at + 8 + length]) != crc:
            raise ValueError("it is damaged (the CRC of its %s chunk does not match)" % kind.decode("latin-1"))
        found.append((kind, data[at + 8:at + 8 + length]))
        if kind == b"IEND":
            return found
        at += 12 + length


def row_sizes(width, height, bits, interlaced):
    """The byte length of each filtered row, its filter byte included, in order."""
    passes = ADAM7 if interlaced else ((0, 0, 1, 1),)
    sizes = []
    for column, row, column_step, row_step in passes:
        columns = (width - column + column_step - 1) // column_step if width > column else 0
        rows = (height - row + row_step - 1) // row_step if height > row else 0
        if columns:
            sizes += [1 + (columns * bits + 7) // 8] * rows
    return sizes


def header_fault(header):
    """Why an IHDR body is no valid header, or None."""
    if len(header) != 13:
        return "its header chunk is %d bytes, not 13" % len(header)
    width, height, depth, colour, compression, filtering, interlace = struct.unpack(">IIBBBBB", header)
    if not width or not height or width >= 1 << 31 or height >= 1 << 31:
        return "its header gives a size of %dx%d pixels" % (width, height)
    if depth not in DEPTHS.get(colour, ()):
        return "its header gives colour type %d at %d bits, which PNG does not have" % (colour, depth)
    if compression or filtering or interlace > 1:
        return "its header names a compression, filter or interlace method that PNG does not have"
    return None


def data_fault(header, compressed):
    """Why the inflated image data does not hold exactly the rows the header
    gives, or None; the data is looked at a step at a time, never held."""
    width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", header)
    sizes = row_sizes(width, height, depth * CHANNELS[colour], interlace)
    expected = sum(sizes)
    inflater = zlib.decompressobj()
    at, row, next_row = 0, 0, 0  # bytes so far, the row at hand, where it begins
    pending = compressed
    try:
        while pending or not inflater.eof:
            piece = inflater.decompress(pending, STEP)
            pending = inflater.unconsumed_tail
            if not piece and not pending:
                break
            while row < len(sizes) and next_row < at + len(piece):
                if piece[next_row - at] >= FILTERS:
                    return "its row %d names filter %d, which PNG does not have" % (row + 1, piece[next_row - at])
                next_row += sizes[row]
                row += 1
            at += len(piece)
            if at > expected:
                return "its image data holds more than the %d bytes its header gives" % expected
    except zlib.error as error:
        return "its image data cannot be inflated (%s)" % error
    if not inflater.eof:
        return "its image data is cut short (its compressed stream does not end)"
    if at < expected:
        return "its image data is cut short (%d bytes of the %d its header gives)" % (at, expected)
    return None


def png_fault(data, decode=False):
    """Why the bytes are no whole PNG, as text; None when they are one.
    With `decode`, its image data is inflated in full and measured too."""
    try:
        found = chunks(data)
    except ValueError as error:
        return str(error)
    if not decode:
        return None
    header = found[0][1]
    fault = header_fault(header)
    if fault:
        return fault
    compressed = b"".join(body for kind, body in found if kind == b"IDAT")
    if not compressed:
        return "it holds no image data (IDAT)"
    return data_fault(header, compressed)
