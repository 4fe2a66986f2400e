"""Whether a sourceless .pyc can be imported by a given Python version. A
.pyc begins with its writer's magic number (two bytes, little-endian, then
\\r\\n), and the interpreter refuses any other than its own ("bad magic
number")."""
import struct

# Each release's magic number, from CPython's Lib/importlib/_bootstrap_external.py
# (Include/internal/pycore_magic_number.h from 3.14 on).
RELEASED = {(3, 8): 3413, (3, 9): 3425, (3, 10): 3439, (3, 11): 3495, (3, 12): 3531, (3, 13): 3571, (3, 14): 3627}
# The numbers each version went through before its release, from the same
# files' history, to name the writer of a file.
RANGES = {(3, 6): (3360, 3379), (3, 7): (3390, 3394), (3, 8): (3400, 3413), (3, 9): (3420, 3425),
          (3, 10): (3430, 3439), (3, 11): (3450, 3495), (3, 12): (3500, 3531), (3, 13): (3550, 3571),
          (3, 14): (3600, 3627)}


def writer(magic):
    """The Python version whose magic numbers hold `magic`, as text, or None."""
    for (major, minor), (low, high) in RANGES.items():
        if low <= magic <= high:
            return "%d.%d" % (major, minor)
    return None


def magic_problem(data, major, minor, dll):
    """What keeps Python major.minor (its DLL named `dll`) from importing the
    compiled file `data`, as text; None when it imports it, or when the
    version's magic number is not known here."""
    expected = RELEASED.get((major, minor))
    if expected is None:
        return None
    if len(data) < 4 or data[2:4] != b"\r\n":
        return ("is not a compiled Python file (it has no magic number); %s refuses it; ship the source .py" % dll)
    magic = struct.unpack_from("<H", data)[0]
    if magic == expected:
        return None
    written = writer(magic)
    by = ("Python %s (magic number %d)" % (written, magic) if written else
          "magic number %d, of no Python release known here" % magic)
    return ("was written by %s, and %s is Python %d.%d (magic number %d), which refuses it with \"bad magic number\"; "
            "compile it with Python %d.%d, or ship the source .py" % (by, dll, major, minor, expected, major, minor))
