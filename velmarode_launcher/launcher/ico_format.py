"""The .ico file format as the launcher's icon uses it: reading a file's
images, measuring one image, and writing images as PNG or as 32-bit bitmaps."""
import io
import struct

# The sizes the image carries, in this order, and those stored as PNG.
SIZES = (256, 128, 64, 48, 32, 16)
PNG_SIZES = (256, 128, 64)
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"
CLEAR_DIGITS = bytes.maketrans(bytes(range(256)), b"1" + b"0" * 255)  # an alpha of 0 is "1"
PNG_LEVEL = 6  # zlib's default: level 9 took four times as long for 1 % fewer bytes


def image_size(data):
    """(width, height, bits per pixel) of one icon image, PNG or bitmap."""
    if data[:8] == PNG_SIGNATURE:
        if len(data) < 26:
            return 0, 0, 0
        width, height, depth, colour = struct.unpack_from(">IIBB", data, 16)
        channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}.get(colour, 0)
        return width, height, depth * channels
    if len(data) < 16:
        return 0, 0, 0
    header, width, height, _, bits = struct.unpack_from("<IiiHH", data, 0)
    if header < 40:
        return 0, 0, 0
    return width, height // 2, bits  # the height counts the AND mask too


def read_images(data):
    """The images of an .ico file in file order, as (entry width, entry bits, bytes).
    Raises ValueError when the data is not an .ico file."""
    if len(data) < 6:
        raise ValueError("is not an .ico file")
    reserved, kind, count = struct.unpack_from("<HHH", data, 0)
    if reserved != 0 or kind != 1 or count == 0 or len(data) < 6 + 16 * count:
        raise ValueError("is not an .ico file")
    images = []
    for i in range(count):
        width, _, _, _, _, bits, size, offset = struct.unpack_from("<BBBBHHII", data, 6 + 16 * i)
        if offset + size > len(data):
            raise ValueError("is cut short: image %d runs past the end of the file" % (i + 1))
        images.append((width or 256, bits, data[offset:offset + size]))
    return images


def png(size, rows):
    """A PNG of RGBA rows (top first, straight alpha), written by Pillow; the
    same bytes each time for the same Pillow."""
    from PIL import Image  # only a PNG icon needs Pillow

    written = io.BytesIO()
    Image.frombytes("RGBA", (size, size), b"".join(rows)).save(written, "PNG", compress_level=PNG_LEVEL)
    return written.getvalue()


def bitmap(size, rows):
    """BITMAPINFOHEADER, BGRA rows bottom-up, then the AND mask (set where
    clear), each mask row padded to four bytes. Made by whole-byte slices
    and translations, not pixel by pixel: a 48-pixel image took 1 to 2 ms so."""
    pixels = b"".join(rows)
    colour = bytearray(pixels)
    colour[0::4], colour[2::4] = pixels[2::4], pixels[0::4]
    stride = size * 4
    colour = b"".join(colour[y * stride:(y + 1) * stride] for y in reversed(range(size)))
    # Each pixel's alpha as a binary digit, 1 where clear, read as one number a row.
    digits = pixels[3::4].translate(CLEAR_DIGITS)
    mask_stride = ((size + 31) // 32) * 4
    mask = b"".join(int(digits[y * size:(y + 1) * size].ljust(mask_stride * 8, b"0"), 2).to_bytes(mask_stride, "big")
                    for y in reversed(range(size)))
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, len(colour) + len(mask), 0, 0, 0, 0)
    return header + colour + mask


def encode(size, rows):
    """One image of the launcher's icon: PNG for the large sizes, else a bitmap."""
    return png(size, rows) if size in PNG_SIZES else bitmap(size, rows)


def write(images):
    """An .ico file of (size, bytes) pairs, in the order given, 32 bits per pixel."""
    directory = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    body = b""
    for size, data in images:
        side = size if size < 256 else 0
        directory += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(data), offset + len(body))
        body += data
    return directory + body
