"""Whether a sourceless .pyc can be imported by a given Python version. A
.pyc begins with its writer's magic number (two bytes, little-endian, then
\\r\\n), and the interpreter refuses any other than its own ("bad magic
number")."""
import struct

# The numbers each Python 3 version went through during its development, and
# those its releases write, from the list in CPython's
# Lib/importlib/_bootstrap_external.py (Include/internal/pycore_magic_number.h
# from 3.14 on). 3.5.3 changed its number within the version: both count.
RANGES = {(3, 0): (3000, 3131), (3, 1): (3141, 3151), (3, 2): (3160, 3180), (3, 3): (3190, 3230),
          (3, 4): (3250, 3310), (3, 5): (3320, 3351), (3, 6): (3360, 3379), (3, 7): (3390, 3394),
          (3, 8): (3400, 3413), (3, 9): (3420, 3425), (3, 10): (3430, 3439), (3, 11): (3450, 3495),
          (3, 12): (3500, 3531), (3, 13): (3550, 3571), (3, 14): (3600, 3627)}
RELEASED = {(3, 0): {3131}, (3, 1): {3151}, (3, 2): {3180}, (3, 3): {3230}, (3, 4): {3310}, (3, 5): {3350, 3351},
            (3, 6): {3379}, (3, 7): {3394}, (3, 8): {3413}, (3, 9): {3425}, (3, 10): {3439}, (3, 11): {3495},
            (3, 12): {3531}, (3, 13): {3571}, (3, 14): {3627}}


def writer(magic):
    """The Python version whose magic numbers hold `magic`, as text, or None."""
    for (major, minor), (low, high) in RANGES.items():
        if low <= magic <= high:
            return "%d.%d" % (major, minor)
    return None


def magic_problem(data, major, minor, dll):
    """What keeps Python major.minor (its DLL named `dll`) from importing the
    compiled file `data`, as text; None when it imports it. For a version
    this table lacks, only a file of another known version is refused."""
    fix = "compile it with Python %d.%d, or ship the source .py" % (major, minor)
    if len(data) < 4 or data[2:4] != b"\r\n":
        return "is not a compiled Python file (it has no magic number); %s refuses it; ship the source .py" % dll
    magic = struct.unpack_from("<H", data)[0]
    expected = RELEASED.get((major, minor))
    if expected is not None and magic in expected:
        return None
    written = writer(magic)
    if expected is None and (written is None or written == "%d.%d" % (major, minor)):
        return None
    by = ("Python %s (magic number %d)" % (written, magic) if written else
          "magic number %d, of no Python release known here" % magic)
    ours = "Python %d.%d" % (major, minor) + (" (magic number %s)" % " or ".join(
        str(number) for number in sorted(expected)) if expected else "")
    return "was written by %s, and %s is %s, which refuses it with \"bad magic number\"; %s" % (
        by, dll, ours, fix)
