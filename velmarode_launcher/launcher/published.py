"""Where the kit's launcher image is: the one the release copies and writes
its resources into, and the one the check compares a folder's launcher with.

An installed kit carries it in its package (image/launcher.exe, with its
build record launcher.exe.buildinfo); a checkout has it in dist/, where
scripts/build without options writes it. VELMARODE_LAUNCHER_IMAGE, when
set, names another image (such as the one the test build makes), its
record beside it."""
import os

from ..errors import Refusal

VARIABLE = "VELMARODE_LAUNCHER_IMAGE"
HERE = os.path.dirname(os.path.abspath(__file__))
PACKAGED = os.path.join(HERE, "image", "launcher.exe")
CHECKOUT = os.path.join(os.path.dirname(os.path.dirname(HERE)), "dist", "launcher.exe")
RECORD = ".buildinfo"


def published_path():
    """The launcher image's path, which may not exist."""
    given = os.environ.get(VARIABLE)
    if given:
        return os.path.abspath(given)
    return PACKAGED if os.path.isfile(PACKAGED) else CHECKOUT


def published_image():
    """(the launcher image's path, its build record's path); refuses when
    there is no image (the record may be missing)."""
    path = published_path()
    if not os.path.isfile(path):
        if os.environ.get(VARIABLE):
            raise Refusal("%s names %s, which is no file" % (VARIABLE, path))
        raise Refusal("the kit's launcher image is missing: build it with scripts/build, which writes %s" % (
            os.path.relpath(CHECKOUT)))
    return path, path + RECORD
