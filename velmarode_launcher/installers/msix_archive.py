"""The OPC ZIP of an MSIX package, laid out as Microsoft's MakeAppx lays it
out, so that Windows and osslsigncode read it: the files in the order given,
then AppxManifest.xml, AppxBlockMap.xml (the SHA-256 of every 64 KiB block
of each of them) and [Content_Types].xml. Each file is deflated in 64 KiB
blocks, each ended with a full flush so that its compressed size stands in
the block map (a file already compressed is stored); every entry has a
24-byte data descriptor (general-purpose flag bit 3), version 45, no extra
field, and the archive always ends with the ZIP64 end records. Offsets and
sizes stand in 32 bits in the central directory, which osslsigncode
rewrites without extra fields: a package holds at most 4 GiB."""
import base64
import hashlib
import struct
import time
import zipfile
import zlib
from urllib.parse import quote
from xml.sax.saxutils import quoteattr

from ..errors import Refusal

BLOCK = 64 * 1024
ZIP_VERSION = 45
DATA_DESCRIPTOR = 0x08
STORED, DEFLATED = 0, 8
MOST = 0xFFFFFFFF
LOCAL_HEADER, DESCRIPTOR_SIZE, CENTRAL_HEADER = 30, 24, 46
# What deflate with a full flush adds at most to a block it cannot shrink,
# and to a file (its last, empty block), so that a package's size is bounded
# before it is written.
BLOCK_GROWTH, FILE_GROWTH = 6, 8
# Kept as they are: their bytes are compressed already.
COMPRESSED = frozenset(["zip", "whl", "png", "jpg", "jpeg", "gif", "webp", "ico", "gz", "tgz", "bz2", "xz", "7z",
                        "zst", "mp3", "mp4", "ogg", "woff", "woff2", "cab", "msi", "msix", "appx"])
MANIFEST, BLOCK_MAP, CONTENT_TYPES, SIGNATURE = ("AppxManifest.xml", "AppxBlockMap.xml", "[Content_Types].xml",
                                                 "AppxSignature.p7x")
# The names at the package's root that are the format's own.
FOOTPRINT = frozenset(name.lower() for name in (MANIFEST, BLOCK_MAP, CONTENT_TYPES, SIGNATURE, "AppxMetadata"))
MANIFEST_TYPE = "application/vnd.ms-appx.manifest+xml"
CONTENT_TYPE = {"xml": MANIFEST_TYPE, "exe": "application/x-msdownload", "dll": "application/x-msdownload",
                "png": "image/png", "txt": "text/plain"}
OTHER_TYPE = "application/octet-stream"
BLOCK_MAP_TYPE = "application/vnd.ms-appx.blockmap+xml"
# Only RFC 3986's unreserved characters stand in a part name as they are,
# as MakeAppx writes it and the MSIX reader decodes it; every other byte of
# a name's UTF-8 is percent-encoded.
AS_THEY_ARE = "-._~"


def part_name(relative):
    """The ZIP entry name of a file (relative, with backslashes): its
    segments percent-encoded in UTF-8, separated by slashes; the format's
    own files are named as they are."""
    if relative in (MANIFEST, BLOCK_MAP, CONTENT_TYPES):
        return relative
    return "/".join(quote(segment, safe=AS_THEY_ARE) for segment in relative.split("\\"))


def part_name_fault(relative):
    """Why a package cannot hold a file of this relative path, or None."""
    try:
        relative.encode("utf-8")
    except UnicodeEncodeError:
        return "its name is not UTF-8 text, which a part name is written in"
    segments = relative.split("\\")
    if segments[0].lower() in FOOTPRINT:
        return "its name is the package format's own %s" % segments[0]
    for segment in segments:
        if segment.endswith("."):
            return "a package's part name cannot end a segment with a dot"
    if len(part_name(relative).encode("ascii")) > 0xFFFF:
        return "its name is longer than a ZIP entry holds"
    return None


def size_bound(relative, size):
    """The most bytes a file of this path and size takes in the package."""
    name = len(part_name(relative))
    return LOCAL_HEADER + name + DESCRIPTOR_SIZE + CENTRAL_HEADER + name + size + FILE_GROWTH + BLOCK_GROWTH * (
        size // BLOCK + 1)


def stored(relative):
    extension = relative.rpartition("\\")[2].rpartition(".")
    return bool(extension[0]) and extension[2].lower() in COMPRESSED


def dos_time(stamp):
    """The ZIP's MS-DOS time and date of a time in seconds (UTC), from 1980."""
    moment = time.gmtime(max(stamp, 315532800))
    return (moment.tm_hour << 11 | moment.tm_min << 5 | moment.tm_sec // 2,
            (moment.tm_year - 1980) << 9 | moment.tm_mon << 5 | moment.tm_mday)


def blocks_of(source):
    """The 64 KiB blocks of a file (a path) or of bytes."""
    if isinstance(source, bytes):
        for start in range(0, len(source), BLOCK):
            yield source[start:start + BLOCK]
        return
    with open(source, "rb") as file:
        while True:
            block = file.read(BLOCK)
            if not block:
                return
            yield block


class Writer:
    """Writes the entries one after another into an open file, and then the
    central directory and the end records."""

    def __init__(self, file, stamp):
        self.file, self.offset, self.entries = file, 0, []
        self.time, self.date = dos_time(stamp)

    def write(self, data):
        self.file.write(data)
        self.offset += len(data)

    def entry(self, relative, source, deflate):
        """Writes one file; gives its size and its blocks, (SHA-256, compressed
        size or None when stored)."""
        name = part_name(relative).encode("ascii")
        method = DEFLATED if deflate else STORED
        start = self.offset
        self.write(struct.pack("<IHHHHHIIIHH", 0x04034B50, ZIP_VERSION, DATA_DESCRIPTOR, method, self.time,
                               self.date, 0, 0, 0, len(name), 0) + name)
        crc, size, written, blocks = 0, 0, 0, []
        compressor = zlib.compressobj(zlib.Z_DEFAULT_COMPRESSION, zlib.DEFLATED, -15) if deflate else None
        for block in blocks_of(source):
            crc = zlib.crc32(block, crc)
            size += len(block)
            data = compressor.compress(block) + compressor.flush(zlib.Z_FULL_FLUSH) if deflate else block
            self.write(data)
            written += len(data)
            blocks.append((base64.b64encode(hashlib.sha256(block).digest()).decode(), len(data) if deflate else None))
        if deflate:
            ending = compressor.flush(zlib.Z_FINISH)
            self.write(ending)
            written += len(ending)
        if size > MOST or written > MOST or start > MOST:
            raise Refusal("%s takes the package past the 4 GiB a package holds" % relative)
        self.write(struct.pack("<IIQQ", 0x08074B50, crc, written, size))
        self.entries.append((name, method, crc, written, size, start))
        return size, blocks

    def finish(self):
        """The central directory and the ZIP64 and classic end records."""
        directory = self.offset
        for name, method, crc, written, size, start in self.entries:
            self.write(struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, ZIP_VERSION, ZIP_VERSION, DATA_DESCRIPTOR, method,
                                   self.time, self.date, crc, written, size, len(name), 0, 0, 0, 0, 0, start) + name)
        end = self.offset
        count = len(self.entries)
        self.write(struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, ZIP_VERSION, ZIP_VERSION, 0, 0, count, count,
                               end - directory, directory))
        self.write(struct.pack("<IIQI", 0x07064B50, 0, end, 1))
        self.write(struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 0xFFFF, 0xFFFF, MOST, MOST, 0))


def block_map(files):
    """AppxBlockMap.xml of the files, [(relative, size, local header size,
    blocks)]."""
    lines = ['<?xml version="1.0" encoding="UTF-8"?>',
             '<BlockMap xmlns="http://schemas.microsoft.com/appx/2010/blockmap" '
             'HashMethod="http://www.w3.org/2001/04/xmlenc#sha256">']
    for relative, size, header, blocks in files:
        lines.append('<File Name=%s Size="%d" LfhSize="%d">' % (quoteattr(relative), size, header))
        lines += ['<Block Hash="%s"%s/>' % (digest, "" if length is None else ' Size="%d"' % length)
                  for digest, length in blocks]
        lines.append('</File>')
    lines.append('</BlockMap>')
    return ("\n".join(lines) + "\n").encode("utf-8")


def part_extension(relative):
    """The extension of a file's part name as OPC reads it from the name:
    percent-encoded as the part name is, its ASCII letters in lower case
    (OPC compares extensions without regard to ASCII case); None without
    one."""
    _, dot, extension = relative.rpartition("\\")[2].rpartition(".")
    if not (dot and extension):
        return None
    return quote("".join(c.lower() if c.isascii() else c for c in extension), safe=AS_THEY_ARE)


def content_types(relatives):
    """[Content_Types].xml: a default type for each extension, and one of
    its own for each part without one and for the block map."""
    defaults, overrides = {}, []
    for relative in relatives:
        extension = part_extension(relative)
        if extension:
            defaults.setdefault(extension, CONTENT_TYPE.get(extension, OTHER_TYPE))
        else:
            overrides.append(("/" + part_name(relative), OTHER_TYPE))
    overrides.append(("/" + BLOCK_MAP, BLOCK_MAP_TYPE))
    lines = ['<?xml version="1.0" encoding="UTF-8" standalone="yes"?>',
             '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">']
    lines += ['<Default Extension=%s ContentType="%s"/>' % (quoteattr(extension), kind)
              for extension, kind in sorted(defaults.items())]
    lines += ['<Override PartName=%s ContentType="%s"/>' % (quoteattr(name), kind) for name, kind in overrides]
    lines.append('</Types>')
    return ("\n".join(lines) + "\n").encode("utf-8")


def write_package(path, files, manifest, stamp):
    """Writes the unsigned package `path` of `files`, [(relative path with
    backslashes, source: a path or bytes)] in the order given, and the
    manifest's bytes, every entry dated `stamp` (seconds since 1970)."""
    mapped = []
    with open(path, "wb") as file:
        writer = Writer(file, stamp)
        for relative, source in list(files) + [(MANIFEST, manifest)]:
            size, blocks = writer.entry(relative, source, not stored(relative))
            mapped.append((relative, size, LOCAL_HEADER + len(part_name(relative)), blocks))
        writer.entry(BLOCK_MAP, block_map(mapped), True)
        writer.entry(CONTENT_TYPES, content_types([relative for relative, _ in files] + [MANIFEST]), True)
        writer.finish()


def date_signature(path, stamp):
    """Dates the signature's entry of the signed package `path` (which
    osslsigncode adds at its own clock) at `stamp`, as every other entry is,
    in its local header and its central directory record; what the
    signature covers is neither."""
    with zipfile.ZipFile(path) as package:
        start, entries = package.start_dir, package.infolist()
    moment = dos_time(stamp)
    with open(path, "r+b") as file:
        position = start
        for entry in entries:
            file.seek(position)
            record = file.read(CENTRAL_HEADER)
            name, extra, comment = struct.unpack_from("<HHH", record, 28)
            if entry.filename == SIGNATURE:
                file.seek(position + 12)
                file.write(struct.pack("<HH", *moment))
                file.seek(entry.header_offset + 10)
                file.write(struct.pack("<HH", *moment))
            position += CENTRAL_HEADER + name + extra + comment
