"""An earlier release's archive (NAME-VERSION-win_amd64.zip, the shipped
folder as the release writes it), read as the base of a delta: checked
member by member before any of it is trusted (no name outside the folder,
no link, no name twice, no more bytes than a folder can hold), and taken
only when it is an older release of this application with updates."""
import hashlib
import json
import zipfile
import zlib

from ..bounded_files import IMAGE_BOUND, size_text
from ..bundle.updater import SETTINGS, shipped_version_key
from ..bundle.zip_source import checked_zip
from ..check.run_report import SITE_PACKAGES
from ..errors import Refusal

# What a shipped folder unpacks to, with room to spare; more is no release.
BASE_BOUND = IMAGE_BOUND
FIX = "give the earlier release's own NAME-VERSION-win_amd64.zip, as velmarode ship wrote it"


class Base:
    """An earlier release: its `version` and its `files`, {relative path
    with slashes: (size, SHA-256)}."""

    def __init__(self, version, files):
        self.version, self.files = version, files


def read_base(path, shown, name, version):
    """The Base in the archive at `path` (named `shown` in refusals, such as
    "--previous App-1.0-win_amd64.zip") for the release `version` of the
    application `name`; a Refusal, one line, when it is no older release of
    it."""
    members = checked_zip(path, shown, FIX, BASE_BOUND)
    seen = set()
    for member in members:
        folded = member.rstrip("/").lower()  # one name on Windows, whatever its letter case
        if folded in seen:
            raise Refusal("%s holds %s twice: it is no archive the release wrote; %s" % (shown, member, FIX))
        seen.add(folded)
        if member.split("/", 1)[0] != name:
            raise Refusal("%s holds %s, outside the folder %s/: it is no release of %s; %s" % (
                shown, member, name, name, FIX))
    try:
        with zipfile.ZipFile(path) as archive:
            files = {member[len(name) + 1:]: digest_of(archive, member) for member in members
                     if not member.endswith("/")}
            settings = read_settings(archive, "%s/%s/%s" % (name, SITE_PACKAGES, SETTINGS))
    except (zipfile.BadZipFile, zlib.error, EOFError, OSError, NotImplementedError, ValueError) as error:
        raise Refusal("%s is damaged: %s; %s" % (shown, error, FIX))
    if settings is None:
        raise Refusal("%s is no release of %s with updates: it holds no %s/%s; %s" % (
            shown, name, SITE_PACKAGES, SETTINGS, FIX))
    if settings.get("name") != name:
        raise Refusal("%s is a release of %s, not of %s" % (shown, settings.get("name"), name))
    earlier = settings.get("version")
    if not isinstance(earlier, str) or shipped_version_key(earlier) is None:
        raise Refusal("%s holds no version the update module can order; %s" % (shown, FIX))
    if not shipped_version_key(earlier) < shipped_version_key(version):
        raise Refusal("%s is %s %s, not older than this release's %s: a delta starts from an earlier release" % (
            shown, name, earlier, version))
    return Base(earlier, files)


def digest_of(archive, member):
    """A member's size and SHA-256, read in blocks."""
    digest, size = hashlib.sha256(), 0
    with archive.open(member) as file:
        for block in iter(lambda: file.read(1 << 20), b""):
            digest.update(block)
            size += len(block)
    return size, digest.hexdigest()


def read_settings(archive, member):
    """The update settings the folder carries, as a dict, or None."""
    try:
        data = archive.read(member)
    except KeyError:
        return None
    if len(data) > 64 * 1024:
        raise ValueError("%s is larger than %s" % (member, size_text(64 * 1024)))
    try:
        settings = json.loads(data.decode("utf-8"))
    except (UnicodeDecodeError, json.JSONDecodeError, RecursionError):
        return None
    return settings if isinstance(settings, dict) else None
