"""The bytes of a resource section (.rsrc), as Microsoft's PE/COFF
documentation lays it out: three levels of directory tables (type, name,
language), each a 16-byte header and 8-byte entries, named entries first in
the order of their names and then numbered ones in ascending order; the
names as 16-bit lengths with UTF-16 text; the 16-byte data entries, which
give each resource's address in the image; and the resources' data, each
aligned to 8 bytes. Nothing in it depends on anything but its leaves and the
section's address: the same leaves give the same bytes."""
import struct

DIRECTORY_HEADER, DIRECTORY_ENTRY, DATA_ENTRY = 16, 8, 16
SUBDIRECTORY, NAMED = 0x80000000, 0x80000000
RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24


class Leaf:
    """One resource: its `kind` (a number), `name` (a number or a text),
    `language` (a number) and `data` (bytes)."""

    def __init__(self, kind, name, language, data):
        self.kind, self.name, self.language, self.data = kind, name, language, data


def entry_order(key):
    """Named entries first, by their names as Windows compares them
    (without regard to case), then numbered ones."""
    return (0, key.upper(), key) if isinstance(key, str) else (1, "", key)


def grouped(leaves):
    """{type: {name: {language: leaf}}}, each level in the order it is written."""
    tree = {}
    for leaf in leaves:
        tree.setdefault(leaf.kind, {}).setdefault(leaf.name, {})[leaf.language] = leaf
    return {kind: {name: dict(sorted(languages.items()))
                   for name, languages in sorted(names.items(), key=lambda item: entry_order(item[0]))}
            for kind, names in sorted(tree.items())}


def resource_section(leaves, section_address):
    """The .rsrc bytes for the Leaf list, at the image address `section_address`."""
    tree = grouped(leaves)
    # Where each part goes: directories breadth first, then the names, the
    # data entries and the data.
    directories = [tree] + list(tree.values()) + [languages for names in tree.values()
                                                  for languages in names.values()]
    directory_at, at = {}, 0
    for directory in directories:
        directory_at[id(directory)] = at
        at += DIRECTORY_HEADER + DIRECTORY_ENTRY * len(directory)
    names = sorted({name for names in tree.values() for name in names if isinstance(name, str)})
    name_at = {}
    for name in names:
        name_at[name] = at
        at += 2 + len(name.encode("utf-16-le"))
    at += -at % 4
    ordered = [leaf for names_ in tree.values() for languages in names_.values() for leaf in languages.values()]
    entry_at = {}
    for leaf in ordered:
        entry_at[id(leaf)] = at
        at += DATA_ENTRY
    data_at = {}
    for leaf in ordered:
        at += -at % 8
        data_at[id(leaf)] = at
        at += len(leaf.data)

    section = bytearray(at)
    for directory in directories:
        start = directory_at[id(directory)]
        named = sum(1 for key in directory if isinstance(key, str))
        struct.pack_into("<IIHHHH", section, start, 0, 0, 0, 0, named, len(directory) - named)
        for number, (key, below) in enumerate(directory.items()):
            identifier = NAMED | name_at[key] if isinstance(key, str) else key
            target = entry_at[id(below)] if isinstance(below, Leaf) else SUBDIRECTORY | directory_at[id(below)]
            struct.pack_into("<II", section, start + DIRECTORY_HEADER + DIRECTORY_ENTRY * number, identifier, target)
    for name in names:
        text = name.encode("utf-16-le")
        struct.pack_into("<H", section, name_at[name], len(text) // 2)
        section[name_at[name] + 2:name_at[name] + 2 + len(text)] = text
    for leaf in ordered:
        struct.pack_into("<IIII", section, entry_at[id(leaf)], section_address + data_at[id(leaf)], len(leaf.data),
                         0, 0)
        section[data_at[id(leaf)]:data_at[id(leaf)] + len(leaf.data)] = leaf.data
    return bytes(section)
