#!/usr/bin/env python3
"""Checks a built launcher image against its contract and says what differs.

The image must be a PE32+ x86-64 program of the Windows GUI subsystem that
imports from KERNEL32.dll and SHELL32.dll and nothing else; it is built for
address space layout randomisation with high-entropy 64-bit bases and real
base relocations, no-execute data, terminal-server awareness, and has no
section that is both writable and executable. Its only resources are one icon
group "ID" and icons 1 to 6, all in language 1033, of 256, 128, 64, 48, 32 and
16 pixels at 32 bits per pixel, in that order.

Usage: image_contract.py IMAGE [--icon FILE.ico]
With --icon, the image's icons must also be exactly that file's images.
"""
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "res"))
import ico_format  # noqa: E402

GUI_SUBSYSTEM = 2
MACHINE_X86_64 = 0x8664
PE32_PLUS = 0x20B
RELOCS_STRIPPED = 0x0001
HIGH_ENTROPY_VA, DYNAMIC_BASE, NX_COMPAT, TERMINAL_SERVER_AWARE = 0x20, 0x40, 0x100, 0x8000
MEM_EXECUTE, MEM_WRITE = 0x20000000, 0x80000000
RT_ICON, RT_GROUP_ICON = 3, 14
ENGLISH_US = 1033
ICON_SIZES = list(ico_format.SIZES)
ALLOWED_DLLS = {"KERNEL32.DLL": "KERNEL32.dll", "SHELL32.DLL": "SHELL32.dll"}
SUBSYSTEMS = {1: "native", 2: "Windows GUI", 3: "Windows CUI"}


class Image:
    def __init__(self, data):
        self.data = data
        if data[:2] != b"MZ":
            raise ValueError("not a PE image: no MZ header")
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] != b"PE\0\0":
            raise ValueError("not a PE image: no PE signature")
        (self.machine, sections, self.timestamp, _, _, optional_size,
         self.characteristics) = struct.unpack_from("<HHIIIHH", data, pe + 4)
        optional = pe + 24
        self.magic = struct.unpack_from("<H", data, optional)[0]
        if self.magic != PE32_PLUS:
            raise ValueError("not PE32+: optional header magic 0x%X" % self.magic)
        self.subsystem, self.dll_characteristics = struct.unpack_from("<HH", data, optional + 68)
        count = struct.unpack_from("<I", data, optional + 108)[0]
        self.directories = [struct.unpack_from("<II", data, optional + 112 + 8 * i) for i in range(count)]
        self.sections = []
        self.raw_sizes = {}  # bytes in the file, by section name
        table = optional + optional_size
        for i in range(sections):
            name, virtual_size, address, raw_size, raw_offset = struct.unpack_from("<8sIIII", data, table + 40 * i)
            flags = struct.unpack_from("<I", data, table + 40 * i + 36)[0]
            name = name.rstrip(b"\0").decode("latin-1")
            self.sections.append((name, address, max(virtual_size, raw_size), raw_offset, flags))
            self.raw_sizes[name] = raw_size

    def offset(self, rva):
        for _, address, size, raw_offset, _ in self.sections:
            if address <= rva < address + size:
                return raw_offset + rva - address
        raise ValueError("address 0x%X lies in no section" % rva)

    def directory(self, index):
        return self.directories[index] if index < len(self.directories) else (0, 0)

    def c_string(self, rva):
        start = self.offset(rva)
        return self.data[start:self.data.index(b"\0", start)].decode("latin-1")

    def imports(self):
        rva, size = self.directory(1)
        names = []
        if size == 0:
            return names
        at = self.offset(rva)
        while True:
            descriptor = struct.unpack_from("<IIIII", self.data, at)
            if descriptor == (0, 0, 0, 0, 0):
                return names
            names.append(self.c_string(descriptor[3]))
            at += 20

    def relocation_kinds(self):
        rva, size = self.directory(5)
        kinds = set()
        at, end = (self.offset(rva), self.offset(rva) + size) if size else (0, 0)
        while at + 8 <= end:
            _, block = struct.unpack_from("<II", self.data, at)
            if block < 8:
                break
            for i in range((block - 8) // 2):
                kinds.add(struct.unpack_from("<H", self.data, at + 8 + 2 * i)[0] >> 12)
            at += block
        kinds.discard(0)  # padding
        return kinds

    def resources(self):
        """(type, name, language, bytes) for each leaf; names are ints or strings."""
        rva, size = self.directory(2)
        if size == 0:
            return []
        base = self.offset(rva)
        leaves = []

        def entries(at):
            named, numbered = struct.unpack_from("<HH", self.data, base + at + 12)
            for i in range(named + numbered):
                name, target = struct.unpack_from("<II", self.data, base + at + 16 + 8 * i)
                if name & 0x80000000:
                    length = struct.unpack_from("<H", self.data, base + (name & 0x7FFFFFFF))[0]
                    start = base + (name & 0x7FFFFFFF) + 2
                    name = self.data[start:start + 2 * length].decode("utf-16-le")
                yield name, target

        for kind, kind_target in entries(0):
            for name, name_target in entries(kind_target & 0x7FFFFFFF):
                for language, leaf in entries(name_target & 0x7FFFFFFF):
                    data_rva, data_size = struct.unpack_from("<II", self.data, base + leaf)
                    start = self.offset(data_rva)
                    leaves.append((kind, name, language, self.data[start:start + data_size]))
        return leaves


def problems(image, icon_file=None):
    found = []
    if image.machine != MACHINE_X86_64:
        found.append("machine is 0x%X, not x86-64 (0x8664)" % image.machine)
    if image.subsystem != GUI_SUBSYSTEM:
        found.append("subsystem is %s, not Windows GUI" % SUBSYSTEMS.get(image.subsystem, image.subsystem))

    dlls = image.imports()
    extra = [name for name in dlls if name.upper() not in ALLOWED_DLLS]
    if extra:
        found.append("imports from %s beyond KERNEL32.dll and SHELL32.dll" % ", ".join(extra))
    missing = sorted(set(ALLOWED_DLLS) - {name.upper() for name in dlls})
    if missing:
        found.append("does not import from %s" % ", ".join(ALLOWED_DLLS[name] for name in missing))
    if image.directory(13)[1] != 0:
        found.append("has delay-load imports")

    for flag, what in ((DYNAMIC_BASE, "address space layout randomisation (dynamic base)"),
                       (HIGH_ENTROPY_VA, "high-entropy 64-bit addresses"), (NX_COMPAT, "no-execute compatibility"),
                       (TERMINAL_SERVER_AWARE, "terminal-server awareness")):
        if not image.dll_characteristics & flag:
            found.append("lacks %s" % what)
    if image.characteristics & RELOCS_STRIPPED:
        found.append("has its base relocations stripped")
    if 10 not in image.relocation_kinds():
        found.append("has no 64-bit base relocations, so it cannot be moved")
    for name, _, _, _, flags in image.sections:
        if flags & MEM_WRITE and flags & MEM_EXECUTE:
            found.append("section %s is both writable and executable" % name)

    found += resource_problems(image.resources(), icon_file)
    return found


def resource_problems(leaves, icon_file):
    found = []
    groups = [leaf for leaf in leaves if leaf[0] == RT_GROUP_ICON]
    icons = {leaf[1]: leaf for leaf in leaves if leaf[0] == RT_ICON}
    others = sorted({str(leaf[0]) for leaf in leaves if leaf[0] not in (RT_ICON, RT_GROUP_ICON)})
    if others:
        found.append("has resources of other types: %s" % ", ".join(others))
    if [(g[1], g[2]) for g in groups] != [("ID", ENGLISH_US)]:
        found.append("icon groups are %s, not one group \"ID\" in language 1033" %
                     [(g[1], g[2]) for g in groups])
    if sorted(icons, key=str) != [1, 2, 3, 4, 5, 6] or len(icons) != sum(1 for l in leaves if l[0] == RT_ICON):
        found.append("icons are %s, not 1 to 6 once each" % sorted((l[1], l[2]) for l in leaves if l[0] == RT_ICON))
    for number, (_, _, language, _) in sorted(icons.items(), key=lambda item: str(item[0])):
        if language != ENGLISH_US:
            found.append("icon %s is in language %s, not 1033" % (number, language))
    if not groups:
        return found

    group = groups[0][3]
    _, kind, count = struct.unpack_from("<HHH", group, 0)
    entries = [struct.unpack_from("<BBBBHHIH", group, 6 + 14 * i) for i in range(count)]
    sizes = [(width or 256) for width, *_ in entries]
    if sizes != ICON_SIZES:
        found.append("the group's sizes are %s, not %s" % (sizes, ICON_SIZES))
    if [entry[7] for entry in entries] != [1, 2, 3, 4, 5, 6]:
        found.append("the group names icons %s, not 1 to 6 in order" % [entry[7] for entry in entries])
    for width, height, _, _, _, bits, size, number in entries:
        side = width or 256
        if bits != 32:
            found.append("the group gives the %d-pixel icon %d bits per pixel, not 32" % (side, bits))
        if number in icons:
            data = icons[number][3]
            actual = ico_format.image_size(data)
            if actual != (side, side, 32):
                found.append("icon %d is %dx%d at %d bits per pixel, not %dx%d at 32" % ((number,) + actual +
                                                                                     (side, side)))
            if size != len(data):
                found.append("the group gives icon %d %d bytes, but it has %d" % (number, size, len(data)))

    if icon_file is not None:
        expected = {width: image for width, _, image in ico_format.read_images(open(icon_file, "rb").read())}
        for width, _, _, _, _, _, _, number in entries:
            side = width or 256
            if number in icons and expected.get(side) != icons[number][3]:
                found.append("the %d-pixel icon is not the one in %s" % (side, icon_file))
    return found


def main():
    arguments = sys.argv[1:]
    icon_file = None
    if "--icon" in arguments:
        at = arguments.index("--icon")
        icon_file = arguments[at + 1]
        del arguments[at:at + 2]
    if len(arguments) != 1:
        sys.exit(__doc__)
    path = arguments[0]
    try:
        found = problems(Image(open(path, "rb").read()), icon_file)
    except (OSError, ValueError, struct.error) as error:
        found = [str(error)]
    for problem in found:
        print("image contract: %s: %s" % (path, problem))
    if found:
        sys.exit(1)
    print("image contract: %s: as required" % path)


if __name__ == "__main__":
    main()
