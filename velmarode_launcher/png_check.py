"""Whether an icon file given as a PNG is a whole, valid PNG image: its
signature, then chunks whose lengths stay in the file and whose CRCs match,
the header chunk first and the end chunk last (launcher/png_image.py). A
damaged PNG is named as one, rather than taken for an .ico that it is not;
its pixels are decoded in full when the icon is made."""
import sys

from .bounded_files import IMAGE_BOUND, Unreadable, read_file
from .launcher.png_image import png_fault


def looks_like_png(path, data):
    """Whether a file is meant to be a PNG: its name, or the start of its signature."""
    return path.lower().endswith(".png") or data[1:4] == b"PNG"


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
