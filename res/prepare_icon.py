#!/usr/bin/env python3
"""Makes the image's icon from the user's own.

An .ico file is used as it stands when it holds exactly the six sizes 256,
128, 64, 48, 32 and 16 at 32 bits per pixel, in any order: its images are
put in that order. A square PNG of at least 256 pixels is scaled down into
the six sizes with ImageMagick. Anything else stops with one line that says
what is missing or wrong.

Usage: prepare_icon.py SOURCE OUTPUT.ico
"""
import os
import shutil
import subprocess
import struct
import sys

import ico_format


class IconError(Exception):
    pass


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
        raise IconError("; ".join(problems) + " (needed: 256, 128, 64, 48, 32 and 16 pixels at 32 bits per pixel)")
    return [(size, by_size[size]) for size in ico_format.SIZES]


def from_png(path, data):
    """The six sizes scaled down from a square PNG of at least 256 pixels."""
    if len(data) < 24 or data[12:16] != b"IHDR":
        raise IconError("is not a readable PNG file")
    width, height = struct.unpack_from(">II", data, 16)
    if width != height:
        raise IconError("is %dx%d pixels; a PNG icon must be square" % (width, height))
    if width < 256:
        raise IconError("is %d pixels square; a PNG icon needs at least 256" % width)
    convert = shutil.which("convert")
    if convert is None:
        raise IconError("needs ImageMagick's convert to be scaled (Debian package imagemagick)")
    images = []
    for size in ico_format.SIZES:
        # Lanczos keeps edges crisp when scaling down; resampling weighs by alpha.
        result = subprocess.run([convert, path, "-alpha", "on", "-filter", "Lanczos", "-resize",
                                 "%dx%d!" % (size, size), "-depth", "8", "RGBA:-"], capture_output=True)
        if result.returncode != 0 or len(result.stdout) != size * size * 4:
            raise IconError("could not be scaled: %s" % result.stderr.decode(errors="replace").strip())
        stride = size * 4
        rows = [result.stdout[y * stride:(y + 1) * stride] for y in range(size)]
        images.append((size, ico_format.encode(size, rows)))
    return images


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    source, output = sys.argv[1], sys.argv[2]
    try:
        try:
            with open(source, "rb") as file:
                data = file.read()
        except OSError as error:
            raise IconError("cannot be read: %s" % (error.strerror or error))
        images = from_png(source, data) if data.startswith(ico_format.PNG_SIGNATURE) else from_ico(data)
    except IconError as error:
        print("icon %s: %s" % (source, error), file=sys.stderr)
        sys.exit(1)
    temporary = output + ".part"
    with open(temporary, "wb") as file:
        file.write(ico_format.write(images))
    os.replace(temporary, output)


if __name__ == "__main__":
    main()
