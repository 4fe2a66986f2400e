"""The reproducible archive of a shipped folder: names sorted, fixed times, no
extra attributes, so that the same files give the same bytes."""
import os
import time
import zipfile

from ..errors import Refusal
from ..source_date import source_date

# zlib's default: of a folder with Python 3.7's embeddable distribution, 0.2 %
# larger than level 9 in half its time; level 5 saves a quarter more time for
# three times as many bytes more.
LEVEL = 6


def archive_time():
    """The source date as a zip's local time, which cannot be before 1980."""
    stamp = source_date()
    return max(time.gmtime(stamp or 0)[:6], (1980, 1, 1, 0, 0, 0))


def write_archive(folder, top, target, shown=None):
    """Writes the folder as the zip file `target`, its contents under the top
    folder `top`, with the source date as every entry's time. Nothing is left
    under `target` or beside it on failure, which is a Refusal naming the
    archive as `shown` (default: `target`)."""
    try:
        write_zip(folder, top, target)
    except OSError as error:
        raise Refusal("the archive %s cannot be written: %s" % (shown or target, error.strerror or error))


def write_zip(folder, top, target):
    stamp = archive_time()
    entries = []
    for root, folders, files in os.walk(folder):
        relative = os.path.relpath(root, folder)
        base = top if relative == "." else top + "/" + relative.replace(os.sep, "/")
        entries.append((base + "/", None))
        entries += [(base + "/" + name, os.path.join(root, name)) for name in files]
    partial = target + ".part"
    archive = zipfile.ZipFile(partial, "x")
    try:
        with archive:
            for name, path in sorted(entries):
                info = zipfile.ZipInfo(name, stamp)
                info.create_system = 0  # MS-DOS: no Unix permissions or owners
                info.external_attr = 0x10 if path is None else 0
                if path is None:
                    archive.writestr(info, b"")
                else:
                    with open(path, "rb") as file:
                        archive.writestr(info, file.read(), compress_type=zipfile.ZIP_DEFLATED,
                                         compresslevel=LEVEL)
        os.replace(partial, target)
    except BaseException:
        os.remove(partial)  # ours, made above: no partial archive is left for the next run to trip on
        raise
