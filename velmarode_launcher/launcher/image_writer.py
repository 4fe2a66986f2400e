"""Writes a new resource section into a copy of the kit's launcher image,
keeping every other byte of it.

The headers are read with pefile; the bytes are written here, as Microsoft's
PE/COFF documentation lays them out, since no Debian tool writes a PE
image's resources. The linker places .rsrc before .reloc, the base
relocations, so the new section cannot simply replace the old one at the end
of the file. The relocations are kept as they are, byte for byte, and moved
behind the new resource section: the loader finds them through the base
relocation directory alone, and nothing they relocate lies in .rsrc or in
.reloc itself, so moving the section changes none of its bytes. Every
section before .rsrc (code, data, imports) keeps its place and its bytes.

What changes: the resource section, its section header's sizes, the moved
sections' addresses and file offsets in their headers, the resource and base
relocation directory entries, SizeOfImage, SizeOfInitializedData and the
checksum; a certificate table is left out (a signature no longer matches
the image once its resources change; signing comes after)."""
import hashlib
import struct

import pefile

from ..pe_file import characteristics_fault

MACHINE_X86_64, PE32_PLUS = 0x8664, 0x20B
RESOURCE, SECURITY, BASE_RELOCATIONS = 2, 4, 5
INITIALIZED_DATA, DISCARDABLE = 0x40, 0x02000000
# Field offsets in a section header.
VIRTUAL_SIZE, VIRTUAL_ADDRESS, RAW_SIZE, RAW_POINTER = 8, 12, 16, 20


class NotKitImage(ValueError):
    """Why an image is none that the kit writes resources into, as text."""


def aligned(value, alignment):
    return -(-value // alignment) * alignment


def alignment_fault(file_alignment, section_alignment):
    """Why an image's alignments are none the PE format has (each a power
    of two, the sections' at least the file's), as text; or None."""
    for kind, alignment in (("file", file_alignment), ("section", section_alignment)):
        if alignment <= 0 or alignment & (alignment - 1):
            return "its %s alignment is %d, and the PE format's is a power of two" % (kind, alignment)
    if section_alignment < file_alignment:
        return "its section alignment %d is less than its file alignment %d" % (section_alignment, file_alignment)
    return None


class Layout:
    """What writing needs of an image: its pefile headers, the index of its
    resource section and the sections after it (discardable ones that only
    the base relocation directory points into)."""

    def __init__(self, data):
        try:
            pe = pefile.PE(data=data, fast_load=True)
        except pefile.PEFormatError as error:
            raise NotKitImage("its header is damaged (%s)" % error.value)
        if pe.FILE_HEADER.Machine != MACHINE_X86_64:
            raise NotKitImage("it is built for machine 0x%X, not x86-64" % pe.FILE_HEADER.Machine)
        if pe.OPTIONAL_HEADER.Magic != PE32_PLUS:
            raise NotKitImage("it is no 64-bit program (optional header magic 0x%X)" % pe.OPTIONAL_HEADER.Magic)
        if pe.FILE_HEADER.PointerToSymbolTable or pe.FILE_HEADER.NumberOfSymbols:
            raise NotKitImage("it carries a symbol table, which the kit's launcher has not")
        fault = characteristics_fault(pe.FILE_HEADER.Characteristics) or alignment_fault(
            pe.OPTIONAL_HEADER.FileAlignment, pe.OPTIONAL_HEADER.SectionAlignment)
        if fault:
            raise NotKitImage(fault)
        self.pe, self.data = pe, data
        directories = pe.OPTIONAL_HEADER.DATA_DIRECTORY
        self.directories = [(entry.VirtualAddress, entry.Size) for entry in directories]
        resource = self.directories[RESOURCE] if len(directories) > RESOURCE else (0, 0)
        found = [index for index, section in enumerate(pe.sections) if resource[1] and
                 section.VirtualAddress == resource[0]]
        if not found:
            raise NotKitImage("it has no resource section where the kit writes one")
        self.resource = found[0]
        sections = pe.sections
        for before, after in zip(sections, sections[1:]):
            if (after.VirtualAddress < before.VirtualAddress + before.Misc_VirtualSize or
                    after.PointerToRawData != before.PointerToRawData + before.SizeOfRawData):
                raise NotKitImage("its sections do not follow each other")
        self.later = list(range(self.resource + 1, len(sections)))
        if any(not sections[index].Characteristics & DISCARDABLE for index in self.later):
            raise NotKitImage("sections other than its base relocations follow its resources")
        end = sections[-1].PointerToRawData + sections[-1].SizeOfRawData
        certificate = self.directories[SECURITY] if len(directories) > SECURITY else (0, 0)
        if end > len(data):
            raise NotKitImage("it is cut short (its sections end beyond the end of the file)")
        tail = data[end:certificate[0]] if certificate[1] else data[end:]
        if certificate[1] and (certificate[0] < end or certificate[0] + certificate[1] > len(data)):
            raise NotKitImage("its certificate table lies outside the file")
        if tail.strip(b"\0") or (certificate[1] and data[certificate[0] + certificate[1]:].strip(b"\0")):
            raise NotKitImage("it carries data after its sections")
        # What the new section replaces, or moves, must be found by the
        # resource and base relocation directories alone.
        start = sections[self.resource].VirtualAddress
        end = sections[self.later[0]].VirtualAddress if self.later else float("inf")
        for index, (address, size) in enumerate(self.directories):
            if size and index not in (RESOURCE, SECURITY) and address >= start and (
                    index != BASE_RELOCATIONS or address < end):
                raise NotKitImage("its directory %d lies in or after its resources" % index)

    def field(self, name):
        return self.pe.OPTIONAL_HEADER.get_field_absolute_offset(name)

    def directory_offset(self, index):
        return self.pe.OPTIONAL_HEADER.DATA_DIRECTORY[index].get_file_offset()


def with_resource_section(data, resource_section):
    """The image `data` with the resource section made by
    `resource_section(address)` (bytes for the section's image address)
    in place of its own. Raises NotKitImage."""
    layout = Layout(data)
    pe = layout.pe
    file_alignment, section_alignment = pe.OPTIONAL_HEADER.FileAlignment, pe.OPTIONAL_HEADER.SectionAlignment
    resources = pe.sections[layout.resource]
    section = resource_section(resources.VirtualAddress)
    raw_size = aligned(len(section), file_alignment)
    image = bytearray(data[:resources.PointerToRawData]) + section + bytes(raw_size - len(section))
    header = resources.get_file_offset()
    struct.pack_into("<I", image, header + VIRTUAL_SIZE, len(section))
    struct.pack_into("<I", image, header + RAW_SIZE, raw_size)
    struct.pack_into("<II", image, layout.directory_offset(RESOURCE), resources.VirtualAddress, len(section))
    address_end = resources.VirtualAddress + len(section)
    for index in layout.later:
        moved = pe.sections[index]
        address = aligned(address_end, section_alignment)
        struct.pack_into("<I", image, moved.get_file_offset() + VIRTUAL_ADDRESS, address)
        struct.pack_into("<I", image, moved.get_file_offset() + RAW_POINTER, len(image))
        image += data[moved.PointerToRawData:moved.PointerToRawData + moved.SizeOfRawData]
        relocations = layout.directories[BASE_RELOCATIONS]
        if moved.VirtualAddress <= relocations[0] < moved.VirtualAddress + max(moved.Misc_VirtualSize, 1):
            struct.pack_into("<I", image, layout.directory_offset(BASE_RELOCATIONS),
                             relocations[0] - moved.VirtualAddress + address)
        address_end = address + moved.Misc_VirtualSize
    struct.pack_into("<I", image, layout.field("SizeOfImage"), aligned(address_end, section_alignment))
    if resources.Characteristics & INITIALIZED_DATA:
        struct.pack_into("<I", image, layout.field("SizeOfInitializedData"),
                         pe.OPTIONAL_HEADER.SizeOfInitializedData - resources.SizeOfRawData + raw_size)
    if len(layout.directories) > SECURITY:
        struct.pack_into("<II", image, layout.directory_offset(SECURITY), 0, 0)
    struct.pack_into("<I", image, layout.field("CheckSum"), 0)
    checksum = pefile.PE(data=bytes(image), fast_load=True).generate_checksum()
    struct.pack_into("<I", image, layout.field("CheckSum"), checksum)
    return bytes(image)


def code_identity(data):
    """The SHA-256 of the image with an empty resource section written in:
    two images that differ only where writing resources changes them have
    the same one. Raises NotKitImage."""
    empty = struct.pack("<IIHHHH", 0, 0, 0, 0, 0, 0)
    return hashlib.sha256(with_resource_section(data, lambda address: empty)).hexdigest()
