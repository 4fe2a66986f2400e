"""The six images of the launcher's icon, made from a project's icon file.

An .ico file serves as it stands when it holds exactly the sizes 256, 128,
64, 48, 32 and 16 at 32 bits per pixel, in any order: its images are put in
that order. A square PNG of at least 256 pixels is scaled down into the six
sizes with Pillow (Lanczos, which Pillow applies to premultiplied alpha, so
that clear pixels do not bleed their colour into the edges). Anything else
is refused with one line saying what is missing or wrong.

Usage: python3 -m velmarode_launcher.launcher.icon_images SOURCE OUTPUT.ico
writes the images as an .ico file (scripts/build --icon)."""
import io
import os
import sys

from ..bounded_files import IMAGE_BOUND, Unreadable, read_file
from ..tools import need_tool
from . import ico_format


class IconError(ValueError):
    pass


NEEDED = "needed: 256, 128, 64, 48, 32 and 16 pixels at 32 bits per pixel"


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
        picture = Image.open(io.BytesIO(data))
        picture.load()
    except (UnidentifiedImageError, OSError, SyntaxError, ValueError) as error:
        raise IconError("is not a readable PNG file (%s)" % error)
    width, height = picture.size
    if width != height:
        raise IconError("is %dx%d pixels; a PNG icon must be square" % (width, height))
    if width < 256:
        raise IconError("is %d pixels square; a PNG icon needs at least 256" % width)
    picture = picture.convert("RGBA")
    images = []
    for size in ico_format.SIZES:
        pixels = picture.resize((size, size), Image.LANCZOS).tobytes()
        stride = size * 4
        rows = [pixels[y * stride:(y + 1) * stride] for y in range(size)]
        images.append((size, ico_format.encode(size, rows)))
    return images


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
