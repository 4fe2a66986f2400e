"""The cache of verified archives: $XDG_CACHE_HOME/velmarode-launcher
(default ~/.cache/velmarode-launcher; VELMARODE_CACHE or --cache move it).
Each archive is named by its SHA-256, written under a temporary name and
renamed only once verified, and verified again on every use, so that two
runs at once share it without harm and a file changed on disk is never
taken. Beside the archives, a note per release and part records the
SHA-256 that the manifest gave, for runs that read no manifest (offline)."""
import hashlib
import json
import os
import tempfile

from ..bounded_files import SETTINGS_BOUND, read_file
from ..errors import Refusal

NAME = "velmarode-launcher"
ARCHIVES = "sha256"
NOTES = "releases"


def cache_folder(given=None):
    """The cache's folder: `given`, else VELMARODE_CACHE, else
    $XDG_CACHE_HOME/velmarode-launcher, else ~/.cache/velmarode-launcher."""
    if given:
        return os.path.abspath(given)
    if os.environ.get("VELMARODE_CACHE"):
        return os.path.abspath(os.environ["VELMARODE_CACHE"])
    base = os.environ.get("XDG_CACHE_HOME")
    if not base or not os.path.isabs(base):  # the XDG rule: a relative value is ignored
        base = os.path.join(os.path.expanduser("~"), ".cache")
    return os.path.join(base, NAME)


def file_sha256(path):
    digest = hashlib.sha256()
    with open(path, "rb") as file:
        for block in iter(lambda: file.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


class Cache:
    """The cache in `folder`; `say` prints a line of what it does."""

    def __init__(self, folder, say=print):
        self.folder, self.say = folder, say

    def path(self, sha256):
        return os.path.join(self.folder, ARCHIVES, sha256.lower() + ".zip")

    def archive(self, sha256):
        """The path of the archive whose SHA-256 is `sha256` when the cache
        holds it and its bytes still match; one that no longer matches is
        discarded (None)."""
        path = self.path(sha256)
        if not os.path.isfile(path) or os.path.islink(path):
            return None
        if file_sha256(path) == sha256.lower():
            return path
        self.say("%s was changed on disk (its SHA-256 is no longer %s); discarded" % (path, sha256.lower()))
        try:
            os.remove(path)
        except FileNotFoundError:
            pass  # another run discarded it first
        return None

    def temporary(self, *parts):
        """A new temporary file in the cache's folder `parts`: (its handle, its path)."""
        try:
            folder = os.path.join(self.folder, *parts)
            os.makedirs(folder, exist_ok=True)
            return tempfile.mkstemp(prefix=".partial-", dir=folder)
        except OSError as error:
            raise Refusal("the cache %s cannot be written: %s; name another with --cache DIR or VELMARODE_CACHE" % (
                self.folder, error.strerror or error))

    def store(self, fill, check):
        """Writes an archive: fill(file) writes it into an open temporary file
        of the cache and gives its SHA-256; check(path, sha256) refuses what
        may not be kept. Gives (its path under its SHA-256, the SHA-256).
        Nothing is left when either refuses."""
        handle, partial = self.temporary(ARCHIVES)
        try:
            with os.fdopen(handle, "w+b") as file:
                sha256 = fill(file)
            check(partial, sha256)
            final = self.path(sha256)
            self.replace(partial, final)
        except BaseException:
            if os.path.exists(partial):
                os.remove(partial)
            raise
        return final, sha256

    def note_path(self, version, entry_id):
        return os.path.join(self.folder, NOTES, version, entry_id + ".json")

    def note(self, version, entry_id):
        """What was recorded of the release's entry: {"url", "sha256"}, or None."""
        path = self.note_path(version, entry_id)
        if not os.path.lexists(path):
            return None
        try:
            # Only a regular file: a FIFO put in its place would never end.
            note = json.loads(read_file(path, SETTINGS_BOUND, "the cache's record").decode("utf-8"))
        except (Refusal, ValueError, RecursionError):
            return None
        if not isinstance(note, dict) or not isinstance(note.get("sha256"), str) or not isinstance(
                note.get("url"), str):
            return None
        return note

    def write_note(self, version, entry_id, url, sha256):
        handle, partial = self.temporary(NOTES, version)
        with os.fdopen(handle, "w", encoding="utf-8") as file:
            json.dump({"url": url, "sha256": sha256}, file)
        try:
            self.replace(partial, self.note_path(version, entry_id))
        except BaseException:
            os.remove(partial)
            raise

    def replace(self, partial, final):
        """Renames a written file to its final name; a refusal naming it when
        that cannot be done (a folder there, a folder not writable)."""
        try:
            os.replace(partial, final)
        except OSError as error:
            raise Refusal("the cache's %s cannot be written: %s; remove it, or name another cache with --cache DIR "
                          "or VELMARODE_CACHE" % (final, "it is a folder" if os.path.isdir(final) else (
                              error.strerror or error)))
