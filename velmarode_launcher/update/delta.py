"""A delta, NAME-FROM-to-TO.delta: what turns an installed earlier release
into this one. A zip archive: first delta.json, naming the application,
the version it starts from and the one it makes, every folder and every
file of the new folder with its size and SHA-256 (so that the folder it
builds is checked whole; with the files the setup program adds, such as
the uninstaller's list), the files that are gone and the size the
installation registers; then, under files/,
each file that is new or changed, stored or compressed with lzma, whichever
is smaller. Names sorted and fixed times, so that the same releases give
the same bytes."""
import hashlib
import io
import json
import os
import zipfile

from ..bundle.archive import archive_time

MANIFEST = "delta.json"
CONTENTS = "files/"
FORMAT = "velmarode-delta-1"


def delta_name(name, earlier, version):
    return "%s-%s-to-%s.delta" % (name, earlier, version)


def folder_files(folder):
    """The folders and files of `folder`, relative with slashes: (sorted
    folders, {file: (size, SHA-256)})."""
    folders, files = [], {}
    for root, names, bases in os.walk(folder):
        relative = os.path.relpath(root, folder).replace(os.sep, "/")
        prefix = "" if relative == "." else relative + "/"
        folders += [prefix + name for name in names]
        for base in bases:
            digest, size = hashlib.sha256(), 0
            with open(os.path.join(root, base), "rb") as file:
                for block in iter(lambda: file.read(1 << 20), b""):
                    digest.update(block)
                    size += len(block)
            files[prefix + base] = (size, digest.hexdigest())
    return sorted(folders), files


def manifest(name, base, version, folders, files, estimated_kib):
    """delta.json's bytes, and the files the delta carries."""
    carried = sorted(path for path, entry in files.items() if base.files.get(path) != entry)
    value = {"format": FORMAT, "name": name, "from": base.version, "to": version, "folders": folders,
             "files": [[path, size, sha256] for path, (size, sha256) in sorted(files.items())],
             "removed": sorted(set(base.files) - set(files)), "carried": carried, "estimated_kib": estimated_kib}
    return (json.dumps(value, indent=1, sort_keys=True, ensure_ascii=False) + "\n").encode("utf-8"), carried


def write_delta(folder, name, base, version, target, added):
    """Writes the delta from the Base `base` to the shipped `folder` of
    `version` as the file `target`, with the files `added` ({path: bytes})
    that the setup program adds to the folder; gives how many files it
    carries."""
    folders, files = folder_files(folder)
    estimated_kib = (sum(size for size, _ in files.values()) + 1023) // 1024  # as the setup program registers it
    files.update({path: (len(data), hashlib.sha256(data).hexdigest()) for path, data in added.items()})
    data, carried = manifest(name, base, version, folders, files, estimated_kib)
    stamp = archive_time()
    partial = target + ".part"
    try:
        with zipfile.ZipFile(partial, "x") as archive:
            add_member(archive, MANIFEST, data, stamp)
            for path in carried:
                if path in added:
                    add_member(archive, CONTENTS + path, added[path], stamp)
                    continue
                with open(os.path.join(folder, *path.split("/")), "rb") as file:
                    add_member(archive, CONTENTS + path, file.read(), stamp)
        os.replace(partial, target)
    finally:
        if os.path.lexists(partial):
            os.remove(partial)
    return len(carried)


def add_member(archive, member, data, stamp):
    """Adds `data` as `member`, compressed with lzma when that makes it
    smaller, else stored."""
    info = zipfile.ZipInfo(member, stamp)
    info.create_system = 0  # MS-DOS: no Unix permissions or owners
    info.external_attr = 0
    info.compress_type = zipfile.ZIP_LZMA if lzma_size(data) < len(data) else zipfile.ZIP_STORED
    archive.writestr(info, data)


def lzma_size(data):
    """What `data` takes in a zip archive compressed with lzma."""
    with zipfile.ZipFile(io.BytesIO(), "w") as trial:
        trial.writestr(zipfile.ZipInfo("x"), data, compress_type=zipfile.ZIP_LZMA)
        return trial.infolist()[0].compress_size
