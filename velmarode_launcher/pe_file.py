"""The few facts of a Windows PE image that the shipping tools rely on, read
with Python's standard library alone so that the tools run with any Python
3.8 or newer, on Windows as well: the machine, the subsystem, the DLLs it
imports, its file version, and where its certificate table lies."""
import struct

from .bounded_files import IMAGE_BOUND, Unreadable, read_file
from .no_links import is_link

MACHINES = {0x8664: "x86-64", 0xAA64: "ARM64", 0x14C: "x86", 0x1C4: "ARM"}
SUBSYSTEM_GUI, SUBSYSTEM_CONSOLE = 2, 3
# The file header's characteristics that decide whether Windows starts an
# image as a process: it must be an executable image, and neither a DLL nor
# a system file (a driver).
EXECUTABLE_IMAGE, SYSTEM_FILE, DLL = 0x0002, 0x1000, 0x2000
IMPORT_DIRECTORY, RESOURCE_DIRECTORY, SECURITY_DIRECTORY = 1, 2, 4
# VS_FIXEDFILEINFO begins with this signature; the file version follows it
# after the structure's version field.
FIXED_FILE_INFO_SIGNATURE = struct.pack("<I", 0xFEEF04BD)
# More than any real image imports from, or holds; beyond them a table is
# taken for a damaged one rather than read on.
MAX_IMPORTED_DLLS, MAX_SECTIONS = 4096, 96


class NotAnImage(ValueError):
    pass


def characteristics_fault(characteristics):
    """Why an image of these file header characteristics cannot be a
    process's executable, as text; None when it can."""
    if not characteristics & EXECUTABLE_IMAGE:
        return "it is not marked as an executable image (IMAGE_FILE_EXECUTABLE_IMAGE), so Windows does not start it"
    if characteristics & DLL:
        return "it is marked as a DLL (IMAGE_FILE_DLL), which Windows does not start as a program"
    if characteristics & SYSTEM_FILE:
        return "it is marked as a system file (IMAGE_FILE_SYSTEM), which Windows does not start as a program"
    return None


def der_length(data):
    """The length of the DER structure (tag, length, contents) that `data`
    begins with, when it fits in it; else None (also for BER's indefinite
    length, which DER has not)."""
    if len(data) < 2 or data[1] == 0x80:
        return None
    count = data[1] & 0x7F if data[1] & 0x80 else 0
    if count > 4 or len(data) < 2 + count:
        return None
    length = 2 + count + (int.from_bytes(data[2:2 + count], "big") if count else data[1])
    return length if length <= len(data) else None


class PeFile:
    def __init__(self, data):
        self.data = data
        try:
            if data[:2] != b"MZ":
                raise NotAnImage("it is not a Windows program (no MZ header)")
            pe = struct.unpack_from("<I", data, 0x3C)[0]
            if data[pe:pe + 4] != b"PE\0\0":
                raise NotAnImage("it is not a Windows program (no PE signature)")
            self.machine, section_count = struct.unpack_from("<HH", data, pe + 4)
            self.characteristics = struct.unpack_from("<H", data, pe + 22)[0]
            optional_size = struct.unpack_from("<H", data, pe + 20)[0]
            self.optional = pe + 24
            magic = struct.unpack_from("<H", data, self.optional)[0]
            if magic not in (0x10B, 0x20B):
                raise NotAnImage("it is not a Windows program (optional header magic 0x%X)" % magic)
            directories = self.optional + (112 if magic == 0x20B else 96)
            self.subsystem = struct.unpack_from("<H", data, self.optional + 68)[0]
            self.checksum_offset = self.optional + 64
            count = struct.unpack_from("<I", data, directories - 4)[0]
            self.directory_offset = directories
            self.directories = [struct.unpack_from("<II", data, directories + 8 * i) for i in range(min(count, 16))]
            table = self.optional + optional_size
            if section_count > MAX_SECTIONS:
                raise NotAnImage("it is damaged (%d sections)" % section_count)
            self.sections = [struct.unpack_from("<8xIIII", data, table + 40 * i) for i in range(section_count)]
            if not self.sections:
                raise NotAnImage("it is damaged (it has no sections)")
            if any(raw_size and raw_offset + raw_size > len(data) for _, _, raw_size, raw_offset in self.sections):
                raise NotAnImage("it is cut short (its sections end beyond the end of the file)")
        except struct.error:
            raise NotAnImage("it is cut short")

    @property
    def machine_name(self):
        return MACHINES.get(self.machine, "machine 0x%X" % self.machine)

    def directory(self, index):
        return self.directories[index] if index < len(self.directories) else (0, 0)

    def offset(self, rva):
        """The file offset of an address of the image, which must lie in a
        section and inside the file."""
        for virtual_size, address, raw_size, raw_offset in self.sections:
            if address <= rva < address + max(virtual_size, raw_size):
                at = raw_offset + rva - address
                if at >= len(self.data):
                    raise NotAnImage("it is damaged (address 0x%X lies beyond the end of the file)" % rva)
                return at
        raise NotAnImage("it is damaged (address 0x%X lies in no section)" % rva)

    def imports(self):
        """The names of the DLLs it imports from, as written in it."""
        rva, size = self.directory(IMPORT_DIRECTORY)
        names = []
        if size == 0:
            return names
        try:
            at = self.offset(rva)
            while True:
                descriptor = struct.unpack_from("<IIIII", self.data, at)
                if descriptor == (0, 0, 0, 0, 0):
                    return names
                start = self.offset(descriptor[3])
                names.append(self.data[start:self.data.index(b"\0", start)].decode("latin-1"))
                at += 20
                if len(names) > MAX_IMPORTED_DLLS:
                    raise NotAnImage("it is damaged (its import table does not end)")
        except NotAnImage:
            raise  # its own words, not those below
        except (struct.error, ValueError):
            raise NotAnImage("it is damaged (its import table cannot be read)")

    def file_version(self):
        """The four fields of the file version in its version resource, or
        None when it has none."""
        rva, size = self.directory(RESOURCE_DIRECTORY)
        if size == 0:
            return None
        try:
            start = self.offset(rva)
        except NotAnImage:
            return None
        at = self.data.find(FIXED_FILE_INFO_SIGNATURE, start, start + size)
        if at < 0 or at + 16 > len(self.data):
            return None
        high, low = struct.unpack_from("<II", self.data, at + 8)
        return high >> 16, high & 0xFFFF, low >> 16, low & 0xFFFF

    def signed(self):
        return self.directory(SECURITY_DIRECTORY)[1] != 0

    def certificate_table_fault(self):
        """Why its certificate table cannot be the one its directory entry
        says (it lies outside the file, or its first entry, a
        WIN_CERTIFICATE, is empty or longer than the table), as text; None
        when it has none or it is whole."""
        offset, size = self.directory(SECURITY_DIRECTORY)
        if not size:
            return None
        if offset + size > len(self.data) or offset < self.optional:
            return "its certificate table (%d bytes at offset %d) lies outside the file" % (size, offset)
        length = struct.unpack_from("<I", self.data, offset)[0] if size >= 8 else 0
        if length < 8 or length > size:
            return "its certificate table is damaged (its first entry claims %d bytes of %d)" % (length, size)
        structure = der_length(self.data[offset + 8:offset + length])
        if structure is None:
            return "its certificate table is damaged (its signature is no DER structure that fits its entry)"
        # Windows' padding check (MS13-098): after the signature's structure,
        # only the zeros that pad the table to 8 bytes.
        after = self.data[offset + 8 + structure:offset + size]
        if len(after) >= 8 or after.strip(b"\0"):
            return "its certificate table holds %d bytes after its signature, more than its padding of zeros, " \
                   "which Windows refuses" % len(after)
        return None

    def unsigned_bytes(self):
        """The image with what signing adds or changes taken out: no certificate
        table, its directory entry and the checksum zero, and padded to 8 bytes
        as a signer pads it. An image and its signed form give the same bytes."""
        data = bytearray(self.data)
        offset, size = self.directory(SECURITY_DIRECTORY)
        if size:
            del data[offset:]
        data += bytes(-len(data) % 8)
        struct.pack_into("<II", data, self.directory_offset + 8 * SECURITY_DIRECTORY, 0, 0)
        struct.pack_into("<I", data, self.checksum_offset, 0)
        return bytes(data)


def imported_dlls(path):
    """The DLL names the PE file at path imports; none when it cannot be
    read, or is a link (which is not followed) or no regular file."""
    if is_link(path):
        return []
    try:
        return PeFile(read_file(path, IMAGE_BOUND, "the image")).imports()
    except (Unreadable, NotAnImage):
        return []
