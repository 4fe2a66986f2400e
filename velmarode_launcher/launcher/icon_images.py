"""The six images of the launcher's icon, made from a project's icon file.

An .ico file serves as it stands when it holds exactly the sizes 256, 128,
64, 48, 32 and 16 at 32 bits per pixel, in any order: its images are put in
that order. A square PNG of at least 256 pixels is scaled down into the six
sizes with Pillow (Lanczos on premultiplied alpha, so that clear pixels do
not bleed their colour into the edges; the smaller sizes from the 256-pixel
one); a 16-bit greyscale PNG is scaled to 8 bits first. Every image is
decoded in full: an .ico's PNG images are inflated to the last row, and its
bitmaps must hold every row of colour and of mask that their headers give.
Anything else is refused with one line saying what is missing or wrong.

Usage: python3 -m velmarode_launcher.launcher.icon_images SOURCE OUTPUT.ico
writes the images as an .ico file (scripts/build --icon)."""
import array
import io
import os
import struct
import sys
import warnings

from ..bounded_files import IMAGE_BOUND, Unreadable, read_file
from ..tools import need_tool
from . import ico_format
from .png_image import png_fault


class IconError(ValueError):
    pass


NEEDED = "needed: 256, 128, 64, 48, 32 and 16 pixels at 32 bits per pixel"
# Pillow's modes of a 16-bit greyscale PNG (older Pillow opens it as "I").
WIDE_GREY = ("I", "I;16", "I;16B", "I;16L")
# How near Pillow scales by Lanczos alone, after averaging whole boxes.
REDUCING_GAP = 4.0
# A bitmap's compression: none, or colour masks after the header.
BI_RGB, BI_BITFIELDS = 0, 3


def bitmap_fault(image):
    """Why an icon's 32-bit bitmap does not hold every row its header gives
    (its colours, then its mask of one bit a pixel, each row a multiple of
    four bytes), or None."""
    if len(image) < 40:
        return "is cut short: its header is %d bytes of 40" % len(image)
    header, width, height, _, _, compression = struct.unpack_from("<IiiHHI", image, 0)
    if compression not in (BI_RGB, BI_BITFIELDS):
        return "is compressed (compression %d), which an icon's bitmap is not" % compression
    rows = abs(height) // 2
    needed = header + (12 if compression == BI_BITFIELDS and header == 40 else 0) + rows * (
        width * 4 + (width + 31) // 32 * 4)
    if len(image) < needed:
        return "is cut short: it holds %d bytes of the %d its size needs" % (len(image), needed)
    return None


def image_fault(image):
    """Why one image of an .ico cannot be decoded in full, or None."""
    if image.startswith(ico_format.PNG_SIGNATURE):
        fault = png_fault(image, decode=True)
        return "is not a whole PNG: %s" % fault if fault else None
    return bitmap_fault(image)


def from_ico(data):
    """The file's images in the required order, or what keeps them from serving."""
    try:
        images = ico_format.read_images(data)
    except ValueError as error:
        raise IconError(str(error))
    problems = []
    by_size = {}
    for number, (entry_width, entry_bits, image) in enumerate(images, 1):
        width, height, bits = ico_format.image_size(image)
        if width != height or width != entry_width:
            problems.append("image %d is %dx%d pixels where its entry says %d" % (number, width, height, entry_width))
            continue
        if bits != 32 or entry_bits not in (0, 32):
            problems.append("the %d-pixel image has %d bits per pixel, not 32" % (width, bits if bits != 32 else
                                                                                  entry_bits))
        elif image_fault(image):
            problems.append("the %d-pixel image %s" % (width, image_fault(image)))
        if width in by_size:
            problems.append("the %d-pixel size is there more than once" % width)
        by_size[width] = image
    missing = [str(size) for size in ico_format.SIZES if size not in by_size]
    extra = sorted(size for size in by_size if size not in ico_format.SIZES)
    if missing:
        problems.append("it lacks the size%s %s" % ("s" if len(missing) > 1 else "", ", ".join(missing)))
    if extra:
        problems.append("it holds sizes beyond the six: %s" % ", ".join(map(str, extra)))
    if problems:
        raise IconError("; ".join(problems) + " (%s)" % NEEDED)
    return [(size, by_size[size]) for size in ico_format.SIZES]


def from_png(data):
    """The six sizes scaled down from a square PNG of at least 256 pixels."""
    need_tool("PIL", "a PNG icon")
    from PIL import Image, UnidentifiedImageError  # only a PNG icon needs Pillow

    try:
        with warnings.catch_warnings():
            # Over Pillow's limit it only warns, over twice that it refuses.
            warnings.simplefilter("error", Image.DecompressionBombWarning)
            picture = Image.open(io.BytesIO(data))
            picture.load()
    except (Image.DecompressionBombWarning, Image.DecompressionBombError):
        width, height = struct.unpack_from(">II", data, 16)
        raise IconError("is %dx%d pixels, more than the %d pixels that Pillow decodes; scale it down" % (
            width, height, Image.MAX_IMAGE_PIXELS))
    except (UnidentifiedImageError, OSError, SyntaxError, ValueError) as error:
        raise IconError("is not a readable PNG file (%s)" % error)
    width, height = picture.size
    if width != height:
        raise IconError("is %dx%d pixels; a PNG icon must be square" % (width, height))
    if width < 256:
        raise IconError("is %d pixels square; a PNG icon needs at least 256" % width)
    images = []
    for size, scaled in scaled_sizes(rgba(picture)):
        pixels = scaled.tobytes()
        stride = size * 4
        rows = [pixels[y * stride:(y + 1) * stride] for y in range(size)]
        images.append((size, ico_format.encode(size, rows)))
    return images


def scaled_sizes(picture):
    """(size, RGBA image) of the six sizes of a square RGBA picture of at
    least 256 pixels: the largest scaled from the picture (the picture
    itself when it is that size), each smaller one from the largest, at
    least twice its size. Lanczos, on premultiplied alpha made once (Pillow
    makes it again at each size of an RGBA image, and then skips its
    reducing gap), after whole factors by averaging boxes down to within
    REDUCING_GAP times the size, which Pillow's documentation finds
    indistinguishable from Lanczos alone. Each size scaled from a 512-pixel
    picture took three times as long, and differed by under 2 of 255 a
    channel (root mean square)."""
    from PIL import Image

    largest = ico_format.SIZES[0]
    premultiplied = picture.convert("RGBa")
    if picture.size[0] != largest:
        premultiplied = premultiplied.resize((largest, largest), Image.LANCZOS, reducing_gap=REDUCING_GAP)
        picture = premultiplied.convert("RGBA")
    return [(largest, picture)] + [(size, premultiplied.resize((size, size), Image.LANCZOS, reducing_gap=(
        REDUCING_GAP)).convert("RGBA")) for size in ico_format.SIZES[1:]]


def rgba(picture):
    """The Pillow image as 8-bit RGBA. Pillow's conversion of a 16-bit
    greyscale image clips each value to 255 rather than scaling it, so that
    it comes out white: its values are scaled to 8 bits first, and its
    transparent grey (PNG's tRNS) made clear."""
    from PIL import Image

    if picture.mode not in WIDE_GREY:
        return picture.convert("RGBA")
    wide = picture.convert("I")
    result = wide.point(lambda value: value * (255 / 65535)).convert("L").convert("RGBA")
    clear = picture.info.get("transparency")
    if isinstance(clear, int):
        values = array.array("i", wide.tobytes())
        result.putalpha(Image.frombytes("L", picture.size, bytes(0 if value == clear else 255 for value in values)))
    return result


def icon_images(path):
    """The (size, image bytes) pairs of the icon file at path, 256 first;
    raises IconError saying why the file cannot serve."""
    try:
        data = read_file(path, IMAGE_BOUND, "the icon")
    except Unreadable as error:
        raise IconError("cannot be read: %s" % error.reason)
    return from_png(data) if data.startswith(ico_format.PNG_SIGNATURE) else from_ico(data)


def main(arguments):
    if len(arguments) != 2:
        print(__doc__.rsplit("\n\n", 1)[1], file=sys.stderr)
        return 2
    source, output = arguments
    try:
        images = icon_images(source)
    except IconError as error:
        print("icon %s: %s" % (source, error), file=sys.stderr)
        return 1
    temporary = output + ".part"
    with open(temporary, "wb") as file:
        file.write(ico_format.write(images))
    os.replace(temporary, output)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
