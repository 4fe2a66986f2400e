"""An icon as a program carries it: each image an RT_ICON resource numbered
from 1, and an RT_GROUP_ICON (a GRPICONDIR) that lists them: a 6-byte header
(reserved, type 1, count) and a 14-byte entry an image (width and height,
0 for 256; colour count; reserved; planes; bits per pixel; its size; its
number)."""
import struct

from .resource_tree import RT_GROUP_ICON, RT_ICON, Leaf

# The name the linked image gives its icon group.
GROUP_NAME = "ID"


def leaves(images, language):
    """The Leaf list of the (size, bytes) images, 32 bits per pixel, in that order."""
    group = struct.pack("<HHH", 0, 1, len(images))
    icons = []
    for number, (size, data) in enumerate(images, 1):
        side = size if size < 256 else 0
        group += struct.pack("<BBBBHHIH", side, side, 0, 0, 1, 32, len(data), number)
        icons.append(Leaf(RT_ICON, number, language, data))
    return icons + [Leaf(RT_GROUP_ICON, GROUP_NAME, language, group)]
