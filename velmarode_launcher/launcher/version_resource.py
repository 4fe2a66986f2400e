"""The launcher's version resource (VS_VERSIONINFO), as Windows documents
it: a tree of blocks, each a 16-bit length, a 16-bit value length, a type
(1 for text, 0 for binary), its key in UTF-16 ending in a null, padding to
32 bits, its value, then its children, each padded to 32 bits.

The root's value is a VS_FIXEDFILEINFO with the file and product version
numbers; its children a StringFileInfo with one table, 040904b0 (English
(United States), UTF-16), and a VarFileInfo whose Translation names the
same pair. A string the project does not give is left out."""
import struct

from ..one_line import described, line_break
from .version_numbers import PART_MOST

LANGUAGE, CODE_PAGE = 0x0409, 1200
TABLE_KEY = "%04x%04x" % (LANGUAGE, CODE_PAGE)
# The length fields count bytes in 16 bits.
LENGTH_MOST = 0xFFFF
FIXED_SIGNATURE, FIXED_STRUCTURE_VERSION = 0xFEEF04BD, 0x00010000
FLAGS_MASK = 0x3F                      # VS_FFI_FILEFLAGSMASK
OS_NT_WINDOWS32, FILE_TYPE_APP = 0x00040004, 1
# The strings, in the order they are written.
KEYS = ("CompanyName", "FileDescription", "FileVersion", "InternalName", "LegalCopyright", "OriginalFilename",
        "ProductName", "ProductVersion")


def utf16(text):
    return text.encode("utf-16-le")


def pad(data):
    return data + bytes(-len(data) % 4)


def block(key, value, value_length, text, children=()):
    """One block; its length leaves out the padding after its last child,
    which its parent adds."""
    body = pad(struct.pack("<HHH", 0, value_length, 1 if text else 0) + utf16(key) + b"\0\0") + value
    for child in children:
        body = pad(body) + child
    if len(body) > LENGTH_MOST:
        raise ValueError(key)
    return struct.pack("<H", len(body)) + body[2:]


def string_block(key, text):
    value = utf16(text) + b"\0\0"
    return block(key, value, len(value) // 2, True)  # counted in 16-bit units, with the null


def text_fault(text):
    """Why `text` cannot be a string of the version resource, or None: no
    control characters, and it must fit one block's 16-bit length."""
    if line_break(text):
        return "it holds %s" % described(line_break(text))
    try:
        string_block("OriginalFilename", text)  # the longest key
    except ValueError:
        return "it is %d UTF-16 units long, more than a version resource string holds" % (len(utf16(text)) // 2)
    return None


class VersionFields:
    """What the version resource says: `numbers`, the four numbers of the
    fixed file and product version; `strings`, the StringFileInfo's texts
    by key (those not given are absent)."""

    def __init__(self, numbers, strings):
        self.numbers, self.strings = tuple(numbers), dict(strings)


def fixed_file_info(numbers):
    high, low = numbers[0] << 16 | numbers[1], numbers[2] << 16 | numbers[3]
    return struct.pack("<13I", FIXED_SIGNATURE, FIXED_STRUCTURE_VERSION, high, low, high, low, FLAGS_MASK, 0,
                       OS_NT_WINDOWS32, FILE_TYPE_APP, 0, 0, 0)


def version_resource(fields):
    """The bytes of the VS_VERSIONINFO of the VersionFields; raises
    ValueError naming the block that outgrows its 16-bit length."""
    if any(not 0 <= number <= PART_MOST for number in fields.numbers) or len(fields.numbers) != 4:
        raise ValueError("FileVersion")
    strings = [string_block(key, fields.strings[key]) for key in KEYS if key in fields.strings]
    children = [block("StringFileInfo", b"", 0, True, [block(TABLE_KEY, b"", 0, True, strings)])] if strings else []
    translation = struct.pack("<HH", LANGUAGE, CODE_PAGE)
    children.append(block("VarFileInfo", b"", 0, True, [block("Translation", translation, len(translation), False)]))
    fixed = fixed_file_info(fields.numbers)
    return block("VS_VERSION_INFO", fixed, len(fixed), False, children)

