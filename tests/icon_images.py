"""The icon images of a Windows program, read with Debian's pefile, and those
of an .ico file, read here from its directory: what the installers' tests
compare, sharing nothing with the tools that moved the icon."""
import struct

import pefile

RT_ICON = 3


def program_icons(path):
    """The program's RT_ICON images, sorted."""
    image = pefile.PE(path, fast_load=True)
    image.parse_data_directories(directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_RESOURCE"]])
    found = []
    resources = getattr(image, "DIRECTORY_ENTRY_RESOURCE", None)
    for kind in resources.entries if resources else []:
        if kind.id != RT_ICON:
            continue
        for name in kind.directory.entries:
            for language in name.directory.entries:
                entry = language.data.struct
                found.append(image.get_data(entry.OffsetToData, entry.Size))
    return sorted(found)


def ico_images(data):
    """The images of an .ico file's bytes, sorted."""
    reserved, kind, count = struct.unpack_from("<HHH", data, 0)
    assert (reserved, kind) == (0, 1), "not an icon file"
    images = []
    for index in range(count):
        size, offset = struct.unpack_from("<II", data, 6 + 16 * index + 8)
        images.append(data[offset:offset + size])
    return sorted(images)
