"""The names Windows can hold: which file and folder names it refuses or
reads as something else, how it compares them, and a name as it can be
printed on one line. Shared by the check, the commands' options and the
settings.

The rules follow Microsoft's "Naming Files, Paths, and Namespaces" (Win32
file I/O documentation): a name holds none of the reserved characters
< > : " / \\ | ? * and no character from 0 to 31; it does not end in a space
or a period; it is none of the reserved device names CON, PRN, AUX, NUL,
COM1-COM9 and LPT1-LPT9 (the superscript digits ¹ ² ³ count as digits), in
any letter case, alone or followed by any extension ("NUL.txt" and
"NUL.tar.gz" are both NUL); and names are compared without regard to case.
"""

FORBIDDEN = '<>:"/\\|?*'
DIGITS = "123456789\u00b9\u00b2\u00b3"
DEVICE_NAMES = frozenset(["CON", "PRN", "AUX", "NUL"] + ["COM" + digit for digit in DIGITS] +
                         ["LPT" + digit for digit in DIGITS])
# NTFS's limit for one name, in UTF-16 code units.
MAX_NAME = 255


def fold_case(name):
    """The name as Windows compares it. Windows upper-cases each UTF-16 code
    unit by a table, never changing the length; this approximates that table
    by Python's upper-casing of each character of the Basic Multilingual
    Plane where it gives one character (so "ß" stays "ß", where str.upper
    makes "SS"), and leaves characters beyond that plane as they are."""
    folded = []
    for character in name:
        upper = character.upper() if ord(character) < 0x10000 else character
        folded.append(upper if len(upper) == 1 else character)
    return "".join(folded)


def utf16_length(name):
    return len(name.encode("utf-16-le", "surrogatepass")) // 2


def printable(text):
    """The text safe to print on one line: control characters, and bytes of a
    name that are not UTF-8 (kept by Python as lone surrogates), as \\xNN."""
    shown = []
    for character in text:
        if ord(character) < 32 or ord(character) == 127:
            shown.append("\\x%02x" % ord(character))
        elif 0xDC80 <= ord(character) <= 0xDCFF:
            shown.append("\\x%02x" % (ord(character) - 0xDC00))
        else:
            shown.append(character)
    return "".join(shown)


def name_fault(name):
    """Why Windows cannot hold a file or folder of this name, as text, or
    None when it can."""
    if any(0xD800 <= ord(character) <= 0xDFFF for character in name):
        return "its name is not UTF-8 text, so it has no name on Windows; rename it"
    for character in name:
        if character in FORBIDDEN:
            return "its name holds the character %s, which Windows does not allow in a name; rename it" % character
        if ord(character) < 32:
            return ("its name holds the control character 0x%02x, which Windows does not allow in a name; "
                    "rename it" % ord(character))
    if name.endswith((".", " ")):
        return ("its name ends in a %s, which Windows drops from a name; rename it" %
                ("dot" if name.endswith(".") else "space"))
    # Windows also reads a device name followed by spaces before its
    # extension ("NUL .txt") as the device.
    base = name.split(".", 1)[0].rstrip(" ")
    if fold_case(base) in DEVICE_NAMES:
        return ("its name is the device name %s (with any extension, in any letter case), which Windows opens "
                "instead of a file; rename it" % fold_case(base))
    if utf16_length(name) > MAX_NAME:
        return "its name is %d characters long, more than Windows' %d; shorten it" % (utf16_length(name), MAX_NAME)
    return None


def is_windows_file_name(name):
    """Whether a name, without its .exe, can be a Windows program's file name."""
    return bool(name) and name_fault(name) is None and name_fault(name + ".exe") is None
