"""A release's archive by its version: from the cache when it holds it,
else found in the feed (feed.py), downloaded (download.py) and verified by
its SHA-256, its size and its zip, then kept in the cache (cache.py). The
path given is that of a verified archive, which the bundle then takes as it
takes a path."""
import os
import urllib.parse
import zipfile
import zlib

from ..errors import Refusal
from ..one_line import line_break
from .cache import Cache, cache_folder
from .archive_folder import folder_archive, holds_a_feed, wrong_release
from .download import ARCHIVE_BOUND, fetch, file_url, shown
from .feed import DEFAULT_BASE, ENTRY_IDS, release_entry
from .progress import Progress
from .version import minor, pin_fault

PARTS = {"python": "Python %s's embeddable distribution", "tkinter": "Python %s's full runtime (for tkinter)"}
FILES = {"python": "the embeddable distribution", "tkinter": "tkinter's parts"}
PIN_NAMES = {"python": "python-sha256", "tkinter": "tkinter-sha256"}


class Origin:
    """Where a part's archive came from: the release `version` (None for a
    file of the user's), the `part` ("python" or "tkinter"), its `url` as
    shown, its `sha256` and its `path` in the cache (or the file's)."""

    def __init__(self, version, part, url, sha256, path):
        self.version, self.part, self.url, self.sha256, self.path = version, part, url, sha256, path

    def line(self):
        """The closing table's line of it, with the key that pins it."""
        what = PARTS[self.part] % self.version if self.version else FILES[self.part]
        return "%s from %s, SHA-256 %s (%s pins it)" % (what, self.url, self.sha256, PIN_NAMES[self.part])


def mirror_base(mirror):
    """The feed's BASE from a mirror: an HTTP(S) URL, or a local folder."""
    if mirror is None:
        return DEFAULT_BASE
    if line_break(mirror):
        raise Refusal("the mirror %r holds a control character; give an HTTPS URL or a folder" % mirror)
    if "://" in mirror:
        try:
            parts = urllib.parse.urlsplit(mirror)
            parts.port
        except ValueError as error:
            raise Refusal("the mirror %s is no URL (%s); give an HTTPS URL or a folder" % (mirror, error))
        if parts.scheme.lower() not in ("https", "http") or not parts.hostname:
            raise Refusal("the mirror %s is neither an HTTPS URL nor a folder" % mirror)
        return mirror if mirror.endswith("/") else mirror + "/"
    if not os.path.isdir(mirror):
        raise Refusal("the mirror folder %s does not exist" % mirror)
    return file_url(mirror)


def damaged_zip(path):
    """What is wrong with the zip at `path`, or None."""
    if not zipfile.is_zipfile(path):
        return "it is no zip file"
    try:
        with zipfile.ZipFile(path) as archive:
            bad = archive.testzip()
    except (zipfile.BadZipFile, zlib.error, EOFError, OSError, NotImplementedError, ValueError) as error:
        return str(error)
    return "the bytes of %s do not match their CRC" % bad if bad else None


class Releases:
    """Where releases come from (`mirror`: None for python.org's folder, an
    HTTP(S) URL or a folder), whether a connection may be opened
    (`offline`), the cache's folder (`cache`: None for the default) and how
    lines are said: after `prefix`, through `say`."""

    def __init__(self, mirror=None, offline=False, cache=None, prefix="bundle", say=print):
        self.base = mirror_base(mirror)
        self.offline, self.prefix, self.say = offline, prefix, say
        self.cache = Cache(cache_folder(cache), self.tell)

    def tell(self, text):
        """Says a line after the prefix."""
        self.say("%s: %s" % (self.prefix, text))

    def located(self, url):
        """An entry's URL, taken from the mirror at the same path below BASE."""
        if self.base != DEFAULT_BASE and url.startswith(DEFAULT_BASE):
            return urllib.parse.urljoin(self.base, url[len(DEFAULT_BASE):])
        return url

    def archive(self, version, part, pin=None):
        """The verified archive of `part` ("python" or "tkinter") of the
        release `version`, pinned to the SHA-256 `pin` (None: the manifest's);
        gives its Origin."""
        what = PARTS[part] % version
        if pin is not None and pin_fault(pin):
            raise Refusal("%s %s" % (PIN_NAMES[part], pin_fault(pin)))
        pin = pin.lower() if pin else None
        entry_id = ENTRY_IDS[part] % minor(version)
        note = self.cache.note(version, entry_id) or {}
        known = pin or note.get("sha256")
        found = self.cached(version, part, known, note.get("url") if known == note.get("sha256") else None)
        if found:
            return found
        if self.offline and not self.base.startswith("file:"):
            self.refuse_offline(what, pin)
        entry = self.entry(version, part, pin)
        url = self.located(entry["url"])
        if self.offline and not url.startswith("file:"):
            self.refuse_offline(what, pin)  # the mirror folder's manifest names another host
        if not pin and entry["sha256"] and entry["sha256"] != known:
            found = self.cached(version, part, entry["sha256"], shown(url))
            if found:
                self.cache.write_note(version, entry_id, shown(url), entry["sha256"])
                return found
        expected = pin or entry["sha256"]
        name = os.path.basename(urllib.parse.urlsplit(url).path) or what

        def fill(file):
            return fetch(url, file, what, ARCHIVE_BOUND, entry["size"], allow_http=bool(pin), say=self.tell,
                         progress=lambda total: Progress(self.prefix, name, total, shown(url)))[0]

        def check(path, sha256):
            if expected and sha256 != expected:
                raise Refusal("%s from %s does not match: its SHA-256 is %s, and %s gives %s; nothing was kept" % (
                    what, shown(url), sha256, "the pin " + PIN_NAMES[part] if pin else "the manifest", expected))
            fault = damaged_zip(path)
            if fault:
                raise Refusal("%s from %s is damaged: %s; nothing was kept" % (what, shown(url), fault))
            fault = None if entry["sha256"] else wrong_release(path, version, part)
            if fault:
                raise Refusal("%s %s; nothing was kept" % (shown(url), fault))
            if not expected:
                self.tell("%s from %s, unpinned: taken as the folder holds it, SHA-256 %s, which %s pins" % (
                    what, shown(url), sha256, PIN_NAMES[part]))

        path, sha256 = self.cache.store(fill, check)
        self.cache.write_note(version, entry_id, shown(url), sha256)
        return Origin(version, part, shown(url), sha256, path)

    def entry(self, version, part, pin):
        """The archive's entry {"url", "sha256", "size"}: the feed's, or in a
        mirror folder of archives alone the file of its name, whose SHA-256
        is then the pin's (None without one)."""
        folder = os.path.normpath(shown(self.base)) if self.base.startswith("file:") else None
        if folder is None or holds_a_feed(folder, version):
            return release_entry(self.base, version, part, self.tell, allow_http=bool(pin))
        path = folder_archive(folder, version, part)
        return {"url": file_url(path).rstrip("/"), "sha256": pin, "size": None}

    def refuse_offline(self, what, pin):
        raise Refusal("%s%s is not in the cache %s, and offline opens no connection; run the same command once "
                      "without --offline (offline = false) to fetch it" % (
                          what, " with the SHA-256 " + pin if pin else "", self.cache.folder))

    def cached(self, version, part, sha256, url):
        """The Origin of the cache's archive `sha256` when it holds it, saying
        so; else None."""
        path = self.cache.archive(sha256) if sha256 else None
        if path is None:
            return None
        self.tell("%s from the cache: %s" % (PARTS[part] % version, path))
        return Origin(version, part, url or "the cache", sha256, path)
