"""A .zip the bundle is handed as a source (--python, --tkinter), checked
member by member before anything of it is extracted: no name that lands
outside the folder it is extracted to, no link entry, no name that is both
a file and a folder, every member's bytes matching their CRC, and no more
in all than a bound, so that a small archive cannot fill the disk."""
import zipfile
import zlib

from ..bounded_files import IMAGE_BOUND, size_text
from ..errors import Refusal
from ..no_links import refuse_zip_links

# What an interpreter or tkinter's parts unpack to, with room to spare: a
# whole installation of Python is a few hundred MiB.
UNPACKED_BOUND = IMAGE_BOUND


def checked_zip(path, where, fix, bound=UNPACKED_BOUND):
    """The member names of the zip archive at `path` (named `where` in
    refusals, such as "--python python.zip"), once each member is checked;
    `fix` ends the line about a damaged archive ("download the interpreter
    again"). Raises Refusal, one line."""
    try:
        with zipfile.ZipFile(path) as archive:
            members = archive.namelist()
            for member in members:
                parts = member.replace("\\", "/").split("/")
                if member.startswith(("/", "\\")) or ".." in parts or ":" in member:
                    raise Refusal("%s holds a name that would land outside the folder it is extracted to: %s" % (
                        where, member))
            refuse_zip_links(archive, where)
            total = sum(info.file_size for info in archive.infolist())
            if total > bound:
                raise Refusal("%s unpacks to %s, more than the %s that an interpreter or tkinter's parts can need: "
                              "it is no archive of them" % (where, size_text(total), size_text(bound)))
            refuse_damaged(archive, where, fix)
    except (zipfile.BadZipFile, zlib.error, EOFError, OSError, NotImplementedError, ValueError) as error:
        raise Refusal("%s is damaged: %s; %s" % (where, error, fix))
    return members


def refuse_damaged(archive, where, fix):
    """Refuses an archive that cannot be extracted whole: a member whose
    bytes do not match their CRC or cannot be read, or a name that is both a
    file and a folder."""
    bad = archive.testzip()
    if bad is not None:
        raise Refusal("%s is damaged: the bytes of %s do not match their CRC; %s" % (where, bad, fix))
    names = [name.replace("\\", "/") for name in archive.namelist()]
    files = {name for name in names if not name.endswith("/")}
    folders = set()
    for name in names:
        parts = name.rstrip("/").split("/")
        folders.update("/".join(parts[:end]) for end in range(1, len(parts)))
    both = sorted(files & folders)
    if both:
        raise Refusal("%s holds %s both as a file and as a folder: it cannot be extracted; %s" % (
            where, both[0], fix))
