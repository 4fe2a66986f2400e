"""A mirror folder of archives alone: no manifest and no index, only the
archives named as python.org names them (python-3.7.3-embed-amd64.zip, the
full runtime python-3.7.3-amd64.zip), at its top or in the release's own
folder X.Y.Z/ as python.org keeps them. The release is known from the
name; the bytes are vouched for by the pin when one is given, else by the
SHA-256 the first run records, as a manifest's would be."""
import os
import re
import zipfile

from ..errors import Refusal
from .feed import INDEX

ARCHIVE_NAMES = {"python": "python-%s-embed-amd64.zip", "tkinter": "python-%s-amd64.zip"}
EMBEDDABLE = re.compile(r"python-([0-9]+\.[0-9]+\.[0-9]+)-embed-amd64\.zip")


def holds_a_feed(folder, version):
    """Whether the folder is laid out as a release feed for `version`: its
    index, or the release's manifest."""
    return os.path.isfile(os.path.join(folder, INDEX)) or os.path.isfile(
        os.path.join(folder, version, "windows-%s.json" % version))


def embeddable_releases(folder):
    """The releases whose embeddable zip the folder holds at its top or in
    their X.Y.Z/ folder, by their names."""
    found = set()
    for below in [folder] + [os.path.join(folder, name) for name in sorted(os.listdir(folder))]:
        if os.path.isdir(below):
            found.update(match.group(1) for match in map(EMBEDDABLE.fullmatch, os.listdir(below)) if match)
    return sorted(found, key=lambda text: tuple(int(part) for part in text.split(".")))


def folder_archive(folder, version, part):
    """The path of `part`'s archive of the release `version` in the folder;
    refused, naming the file looked for and the releases it does hold, when
    it has none."""
    name = ARCHIVE_NAMES[part] % version
    for path in (os.path.join(folder, name), os.path.join(folder, version, name)):
        if os.path.isfile(path):
            return path
    held = embeddable_releases(folder) if part == "python" else None
    raise Refusal("the mirror folder %s holds no release feed and no %s%s" % (folder, name, (
        "; it holds the embeddable zips of %s" % ", ".join(held)) if held else (
        "; put python.org's archive there under its own name, or a feed's index-windows.json") if (
        part == "python") else " (the full runtime tkinter is taken from); put it there, or name tkinter's parts "
        "with a path"))


def wrong_release(path, version, part):
    """What says that the embeddable zip at `path` is not of `version`'s X.Y
    (its pythonXY.dll), or None; a name is easily given to another file."""
    if part != "python":
        return None
    dll = "python%s.dll" % "".join(version.split(".")[:2])
    with zipfile.ZipFile(path) as archive:
        names = {name.lower() for name in archive.namelist()}
    return None if dll in names else "it holds no %s, so it is not the embeddable distribution of Python %s" % (
        dll, version)
