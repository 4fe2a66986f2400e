"""The launcher's icon as an .ico file beside it, NAME.ico, for the
application's windows: taken from the icon group inside the folder's
NAME.exe (RT_GROUP_ICON and the RT_ICON images it names), so that it is
the icon the launcher carries, whoever built it. Read with pefile."""
import struct

import pefile

from ..errors import Refusal

RT_ICON, RT_GROUP_ICON = 3, 14
# GRPICONDIR (reserved, type, count) and each GRPICONDIRENTRY: width,
# height, colours, reserved, planes, bits per pixel, size, the RT_ICON's id.
GROUP_HEADER = struct.Struct("<HHH")
GROUP_ENTRY = struct.Struct("<BBBBHHIH")
# The .ico file's ICONDIRENTRY: the same, with the image's offset in the
# file in place of the id.
FILE_ENTRY = struct.Struct("<BBBBHHII")


def resources_of(image, kind):
    """The resources of one type, as {id: bytes of its first language}, in
    the order the image lists them."""
    found = {}
    table = getattr(image, "DIRECTORY_ENTRY_RESOURCE", None)
    for entry in table.entries if table else []:
        if entry.id != kind:
            continue
        for named in entry.directory.entries:
            languages = named.directory.entries
            if languages:
                data = languages[0].data.struct
                found[named.id if named.id is not None else str(named.name)] = image.get_data(
                    data.OffsetToData, data.Size)
    return found


def launcher_icon(path):
    """The bytes of an .ico file holding the first icon group of the PE
    image at `path`, or None when it carries none. Refuses a group that
    names an image the launcher does not hold."""
    try:
        image = pefile.PE(path, fast_load=True)
    except pefile.PEFormatError as error:
        raise Refusal("the launcher %s cannot be read for its icon: %s" % (path, error))
    try:
        image.parse_data_directories(directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_RESOURCE"]])
        groups, icons = resources_of(image, RT_GROUP_ICON), resources_of(image, RT_ICON)
    except (pefile.PEFormatError, struct.error, AttributeError) as error:
        raise Refusal("the launcher %s carries damaged resources: %s" % (path, error))
    finally:
        image.close()
    if not groups:
        return None
    group = next(iter(groups.values()))
    try:
        _, kind, count = GROUP_HEADER.unpack_from(group)
        entries = [GROUP_ENTRY.unpack_from(group, GROUP_HEADER.size + index * GROUP_ENTRY.size)
                   for index in range(count)]
    except struct.error:
        raise Refusal("the launcher %s carries a damaged icon group" % path)
    if kind != 1 or not entries or any(entry[7] not in icons for entry in entries):
        raise Refusal("the launcher %s carries an icon group that names icons it does not hold" % path)
    offset = GROUP_HEADER.size + len(entries) * FILE_ENTRY.size
    header, images = [GROUP_HEADER.pack(0, 1, len(entries))], []
    for width, height, colours, reserved, planes, bits, _, number in entries:
        data = icons[number]
        header.append(FILE_ENTRY.pack(width, height, colours, reserved, planes, bits, len(data), offset))
        images.append(data)
        offset += len(data)
    return b"".join(header + images)
