#!/usr/bin/python3
"""Checks a built launcher image against its contract and says what differs.

The image must be a PE32+ x86-64 program of the Windows GUI subsystem that
imports from KERNEL32.dll and SHELL32.dll and nothing else; it is built for
address space layout randomisation with high-entropy 64-bit bases and real
base relocations, no-execute data, terminal-server awareness, and has no
section that is both writable and executable. Its resources are one icon
group "ID" and icons 1 to 6, all in language 1033, of 256, 128, 64, 48, 32 and
16 pixels at 32 bits per pixel, in that order; a launcher the kit wrote also
has a version resource 1 and a manifest 1 in language 1033, and nothing
else. A checksum, when the image carries one or is signed, is right.

The image is read with Debian's pefile and its icons with icoutils (wrestool
and icotool), never with the project's own icon code: a check that shared
code with the writer of the icons could not see that writer's faults.

Usage: image_contract.py IMAGE [--icon FILE.ico] [--written] [--same-code-as PUBLISHED]
                         [--require-signature [--ca FILE]]
With --icon, the image's icons must also be exactly that file's images.
With --written, the version resource and the manifest must be there. With
--same-code-as, every byte of IMAGE must be that of the image PUBLISHED but
for its resource section, that section's sizes, the addresses of the
sections after it, the resource, certificate and base relocation directory
entries, SizeOfImage, SizeOfInitializedData and the checksum; the sections
after it must hold the same bytes.
It says whether the image is signed and by whom; with --require-signature the
image must carry a valid Authenticode signature whose chain ends in the
certificates of --ca (default: the system's), checked by osslsigncode.
"""
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile

import pefile

GUI_SUBSYSTEM = 2
MACHINE_X86_64 = 0x8664
PE32_PLUS = 0x20B
RELOCS_STRIPPED = 0x0001
HIGH_ENTROPY_VA, DYNAMIC_BASE, NX_COMPAT, TERMINAL_SERVER_AWARE = 0x20, 0x40, 0x100, 0x8000
MEM_EXECUTE, MEM_WRITE = 0x20000000, 0x80000000
RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24
REL_BASED_DIR64 = 10
RESOURCE_DIRECTORY, SECURITY_DIRECTORY, BASE_RELOCATION_DIRECTORY = 2, 4, 5
ENGLISH_US = 1033
ICON_SIZES = [256, 128, 64, 48, 32, 16]
ALLOWED_DLLS = {"KERNEL32.DLL": "KERNEL32.dll", "SHELL32.DLL": "SHELL32.dll"}
SUBSYSTEMS = {1: "native", 2: "Windows GUI", 3: "Windows CUI"}


class Image:
    """An image's headers, imports, relocations and resources, as pefile reads them."""

    def __init__(self, data):
        self.data = data
        try:
            pe = pefile.PE(data=data)
        except pefile.PEFormatError as error:
            raise ValueError("not a PE image: %s" % error.value)
        if pe.OPTIONAL_HEADER.Magic != PE32_PLUS:
            raise ValueError("not PE32+: optional header magic 0x%X" % pe.OPTIONAL_HEADER.Magic)
        self.pe = pe
        self.machine = pe.FILE_HEADER.Machine
        self.characteristics = pe.FILE_HEADER.Characteristics
        self.subsystem = pe.OPTIONAL_HEADER.Subsystem
        self.dll_characteristics = pe.OPTIONAL_HEADER.DllCharacteristics
        self.sections = [(section.Name.rstrip(b"\0").decode("latin-1"), section.Characteristics)
                         for section in pe.sections]

    def directory(self, index):
        entries = self.pe.OPTIONAL_HEADER.DATA_DIRECTORY
        return (entries[index].VirtualAddress, entries[index].Size) if index < len(entries) else (0, 0)

    def imports(self):
        return [entry.dll.decode("latin-1") for entry in getattr(self.pe, "DIRECTORY_ENTRY_IMPORT", [])]

    def relocation_kinds(self):
        return {entry.type for block in getattr(self.pe, "DIRECTORY_ENTRY_BASERELOC", []) for entry in block.entries
                if entry.type != 0}  # 0 is padding

    def resources(self):
        """(type, name, language, bytes) for each leaf; names are ints or strings."""
        leaves = []
        root = getattr(self.pe, "DIRECTORY_ENTRY_RESOURCE", None)
        for kind in root.entries if root else []:
            for name in kind.directory.entries:
                for language in name.directory.entries:
                    entry = language.data.struct
                    label = str(name.name) if name.name is not None else name.id
                    leaves.append((kind.id if kind.name is None else str(kind.name), label, language.id,
                                   self.pe.get_data(entry.OffsetToData, entry.Size)))
        return leaves

    def checksum_problem(self):
        stored = self.pe.OPTIONAL_HEADER.CheckSum
        if stored == 0 and not self.signed():
            return None  # no checksum is carried; Windows asks for none of a program
        actual = self.pe.generate_checksum()
        return None if stored == actual else "its checksum is 0x%X where its bytes give 0x%X" % (stored, actual)

    def signed(self):
        return self.directory(SECURITY_DIRECTORY)[1] != 0


def problems(image, icon_file=None, written=False):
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
    if REL_BASED_DIR64 not in image.relocation_kinds():
        found.append("has no 64-bit base relocations, so it cannot be moved")
    for name, flags in image.sections:
        if flags & MEM_WRITE and flags & MEM_EXECUTE:
            found.append("section %s is both writable and executable" % name)
    checksum = image.checksum_problem()
    if checksum:
        found.append(checksum)

    found += resource_problems(image, icon_file, written)
    return found


def header_without_written_fields(image):
    """The image's headers with the fields that writing resources may
    change set to zero."""
    pe = image.pe
    header = bytearray(image.data[:pe.OPTIONAL_HEADER.SizeOfHeaders])
    for name in ("SizeOfImage", "SizeOfInitializedData", "CheckSum"):
        struct.pack_into("<I", header, pe.OPTIONAL_HEADER.get_field_absolute_offset(name), 0)
    for index in (RESOURCE_DIRECTORY, SECURITY_DIRECTORY, BASE_RELOCATION_DIRECTORY):
        struct.pack_into("<II", header, pe.OPTIONAL_HEADER.DATA_DIRECTORY[index].get_file_offset(), 0, 0)
    resources = resource_section_index(image)
    for index, section in enumerate(pe.sections):
        at = section.get_file_offset()
        if index == resources:
            struct.pack_into("<I", header, at + 8, 0)   # VirtualSize
            struct.pack_into("<I", header, at + 16, 0)  # SizeOfRawData
        elif index > resources:
            struct.pack_into("<I", header, at + 12, 0)  # VirtualAddress
            struct.pack_into("<I", header, at + 20, 0)  # PointerToRawData
    return bytes(header)


def resource_section_index(image):
    address = image.directory(RESOURCE_DIRECTORY)[0]
    return next(index for index, section in enumerate(image.pe.sections) if section.VirtualAddress == address)


def code_differences(image, published):
    """What differs between the image and the published one beyond what
    writing resources changes."""
    found = []
    if header_without_written_fields(image) != header_without_written_fields(published):
        found.append("its headers differ from the published image's beyond the resource fields")
    resources = resource_section_index(published)
    if resource_section_index(image) != resources or len(image.pe.sections) != len(published.pe.sections):
        return found + ["its sections are not those of the published image"]
    for index, (mine, theirs) in enumerate(zip(image.pe.sections, published.pe.sections)):
        if index != resources and mine.get_data() != theirs.get_data():
            found.append("its section %s differs from the published image's" % mine.Name.rstrip(b"\0").decode())
    if image.directory(BASE_RELOCATION_DIRECTORY)[1] != published.directory(BASE_RELOCATION_DIRECTORY)[1]:
        found.append("its base relocation directory's size differs from the published image's")
    if image.imports() != published.imports():
        found.append("its imports differ from the published image's")
    relocations = [sorted((entry.rva, entry.type) for block in getattr(each.pe, "DIRECTORY_ENTRY_BASERELOC", [])
                          for entry in block.entries) for each in (image, published)]
    if relocations[0] != relocations[1]:
        found.append("its base relocations differ from the published image's")
    return found


def group_entries(group):
    """(bits per pixel, byte count, icon number) of each entry of a raw icon
    group, in order: the fields that the .ico file wrestool makes of it loses."""
    count = struct.unpack_from("<H", group, 4)[0] if len(group) >= 6 else 0
    return [struct.unpack_from("<HIH", group, 6 + 14 * i + 6) for i in range(count) if 6 + 14 * (i + 1) <= len(group)]


def icotool(*arguments):
    return subprocess.run(["icotool"] + list(arguments), capture_output=True, text=True)


def icon_listing(ico):
    """(width, height, bits) of each image of an .ico file, as icotool lists them."""
    listing = []
    for line in icotool("-l", ico).stdout.splitlines():
        fields = dict(re.findall(r"--([a-z-]+)=(\d+)", line))
        listing.append((int(fields["width"]), int(fields["height"]), int(fields["bit-depth"])))
    return listing


def extracted_images(ico, folder):
    """Each image of an .ico file that icotool can decode, by its index, as
    (width, height, bits, PNG bytes); and what icotool said of the others."""
    os.makedirs(folder)
    said = icotool("-x", "-o", folder, ico).stderr.strip()
    images = {}
    for name in os.listdir(folder):
        index, width, height, bits = map(int, re.search(r"_(\d+)_(\d+)x(\d+)x(\d+)\.png$", name).groups())
        with open(os.path.join(folder, name), "rb") as file:
            images[index] = (width, height, bits, file.read())
    return images, said


def resource_problems(image, icon_file, written=False):
    leaves = image.resources()
    found = []
    groups = [leaf for leaf in leaves if leaf[0] == RT_GROUP_ICON]
    icons = {leaf[1]: leaf for leaf in leaves if leaf[0] == RT_ICON}
    others = sorted({str(leaf[0]) for leaf in leaves if leaf[0] not in (RT_ICON, RT_GROUP_ICON, RT_VERSION,
                                                                          RT_MANIFEST)})
    if others:
        found.append("has resources of other types: %s" % ", ".join(others))
    for kind, what in ((RT_VERSION, "version resource"), (RT_MANIFEST, "manifest")):
        present = [(leaf[1], leaf[2]) for leaf in leaves if leaf[0] == kind]
        if present not in ([], [(1, ENGLISH_US)]):
            found.append("its %ss are %s, not one numbered 1 in language 1033" % (what, present))
        if written and not present:
            found.append("has no %s" % what)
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

    entries = group_entries(groups[0][3])
    work = tempfile.mkdtemp(prefix="image-contract-")
    try:
        path = os.path.join(work, "image.exe")
        with open(path, "wb") as file:
            file.write(image.data)
        # wrestool puts the group and the icons it names together as an .ico.
        ico = os.path.join(work, "group.ico")
        subprocess.run(["wrestool", "-x", "-t", "14", "-n", str(groups[0][1]), "-o", ico, path], capture_output=True)
        listing = icon_listing(ico) if os.path.exists(ico) else []
        sizes = [width for width, _, _ in listing]
        if sizes != ICON_SIZES:
            found.append("the group's sizes are %s, not %s" % (sizes, ICON_SIZES))
        numbers = [number for _, _, number in entries]
        if numbers != [1, 2, 3, 4, 5, 6]:
            found.append("the group names icons %s, not 1 to 6 in order" % numbers)
        carried, said = extracted_images(ico, os.path.join(work, "carried")) if listing else ({}, "")
        for index, ((side, _, _), (bits, size, number)) in enumerate(zip(listing, entries), 1):
            if bits != 32:
                found.append("the group gives the %d-pixel icon %d bits per pixel, not 32" % (side, bits))
            if number not in icons:
                continue
            if index not in carried:
                found.append("icon %d cannot be read as a %d-pixel image: %s" % (number, side, said or "icotool"))
            elif carried[index][:3] != (side, side, 32):
                found.append("icon %d is %dx%d at %d bits per pixel, not %dx%d at 32" %
                             ((number,) + carried[index][:3] + (side, side)))
            if size != len(icons[number][3]):
                found.append("the group gives icon %d %d bytes, but it has %d" % (number, size, len(icons[number][3])))

        if icon_file is not None:
            expected, _ = extracted_images(icon_file, os.path.join(work, "expected"))
            expected_by_size = {width: png for width, _, _, png in expected.values()}
            for index, (side, _, _) in enumerate(listing, 1):
                if index in carried and expected_by_size.get(side) != carried[index][3]:
                    found.append("the %d-pixel icon is not the one in %s" % (side, icon_file))
    finally:
        shutil.rmtree(work)
    return found


def signature(path, ca_file):
    """(signer's subject or None, valid) of an image, as osslsigncode verifies it."""
    command = ["osslsigncode", "verify", "-in", path]
    if ca_file:
        command += ["-CAfile", ca_file, "-TSA-CAfile", ca_file]
    result = subprocess.run(command, capture_output=True, text=True)
    subjects = re.findall(r"^\s*Subject: (.*)$", result.stdout, re.MULTILINE)
    return (subjects[0].strip() if subjects else "an unreadable signer"), result.returncode == 0


def main():
    arguments = sys.argv[1:]
    options = {}
    for option, takes_value in (("--icon", True), ("--ca", True), ("--require-signature", False),
                                ("--written", False), ("--same-code-as", True)):
        if option in arguments:
            at = arguments.index(option)
            options[option] = arguments[at + 1] if takes_value and at + 1 < len(arguments) else True
            del arguments[at:at + (2 if takes_value else 1)]
    if len(arguments) != 1 or (options.get("--ca") and "--require-signature" not in options):
        sys.exit(__doc__)
    path = arguments[0]
    try:
        with open(path, "rb") as file:
            image = Image(file.read())
        found = problems(image, options.get("--icon"), "--written" in options)
        if options.get("--same-code-as"):
            with open(options["--same-code-as"], "rb") as file:
                found += code_differences(image, Image(file.read()))
    except (OSError, ValueError, struct.error) as error:
        image, found = None, [str(error)]
    if image is not None and image.signed():
        signer, valid = signature(path, options.get("--ca"))
        print("image contract: %s: signed by %s%s" % (path, signer, "" if valid else ", but the signature is not valid"))
        if not valid and "--require-signature" in options:
            found.append("its signature is not valid (osslsigncode verify)")
    elif image is not None:
        print("image contract: %s: unsigned" % path)
        if "--require-signature" in options:
            found.append("is not signed")
    for problem in found:
        print("image contract: %s: %s" % (path, problem))
    if found:
        sys.exit(1)
    print("image contract: %s: as required" % path)


if __name__ == "__main__":
    main()
