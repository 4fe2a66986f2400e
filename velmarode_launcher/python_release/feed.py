"""The release feed of python.org's /ftp/python/ folder (or a mirror of it):
a release's manifest BASE/X.Y.Z/windows-X.Y.Z.json, and for older releases
the index BASE/index-windows.json with the pages its `next` leads to. Each
is a JSON object whose `versions` list holds one entry per package of a
release: its `id` (pythonembed-X.Y-64, pythoncore-X.Y-64, ...),
`sort-version`, `url` and `hash` {"sha256": ...}, and perhaps its `size`."""
import io
import json
import urllib.parse

from ..errors import Refusal
from .download import PAGE_BOUND, NotThere, fetch, shown
from .version import SHA256, is_release, minor, order

DEFAULT_BASE = "https://www.python.org/ftp/python/"
INDEX = "index-windows.json"
# How many index pages are read at most, so that a feed whose pages lead in
# a circle, or on and on, ends.
MOST_PAGES = 64
MOST_VERSION = 32  # characters of a release's X.Y.Z
# The entry of each part: the embeddable distribution, and the full runtime,
# which holds tkinter (not the free-threaded ones, whose tag ends in t).
ENTRY_IDS = {"python": "pythonembed-%s-64", "tkinter": "pythoncore-%s-64"}


def manifest_url(base, version):
    return urllib.parse.urljoin(base, "%s/windows-%s.json" % (version, version))


def page(url, say, allow_http=False):
    """The `versions` list and the `next` URL (or None) of a manifest or
    index page; refused when it is no such page. Raises NotThere when the
    source has none. Over plain HTTP only with `allow_http` (for a pinned
    archive, whose bytes the pin vouches for)."""
    data = io.BytesIO()
    fetch(url, data, "the manifest", PAGE_BOUND, allow_http=allow_http, say=say)
    try:
        document = json.loads(data.getvalue().decode("utf-8"))
    except (UnicodeDecodeError, ValueError) as error:
        raise Refusal("%s is not JSON: %s" % (shown(url), error))
    except RecursionError:
        raise Refusal("%s is not a release manifest: it nests deeper than Python reads" % shown(url))
    if not isinstance(document, dict) or not isinstance(document.get("versions"), list):
        raise Refusal("%s is not a release manifest: it is no JSON object with a list \"versions\"" % shown(url))
    after = document.get("next")
    if after is not None and not isinstance(after, str):
        raise Refusal("%s is not a release manifest: its \"next\" is no URL" % shown(url))
    return [entry for entry in document["versions"] if isinstance(entry, dict)], (
        urllib.parse.urljoin(url, after) if after else None)


def checked_entry(entry, url):
    """The entry as {"url", "sha256", "size"}; refused when its URL, hash or
    size is not of the shape a manifest gives."""
    where = "%s: the entry %s %s" % (shown(url), entry.get("id"), entry.get("sort-version"))
    hashes = entry.get("hash")
    if not isinstance(entry.get("url"), str) or not entry["url"]:
        raise Refusal("%s has no \"url\"" % where)
    if not isinstance(hashes, dict) or not isinstance(hashes.get("sha256"), str):
        raise Refusal("%s has no \"hash\" {\"sha256\": ...}" % where)
    if not SHA256.fullmatch(hashes["sha256"]):
        raise Refusal('%s has the hash "%s", which is not 64 hexadecimal digits' % (where, hashes["sha256"]))
    size = entry.get("size")
    if size is not None and (not isinstance(size, int) or isinstance(size, bool) or size < 0):
        raise Refusal("%s has a \"size\" that is no number of bytes" % where)
    located = urllib.parse.urljoin(url, entry["url"])
    # Only HTTPS (or HTTP for a pinned archive) from a page read over the
    # network: a file:// entry there would read the build machine's files.
    if urllib.parse.urlsplit(url).scheme != "file" and urllib.parse.urlsplit(located).scheme.lower() not in (
            "https", "http"):
        raise Refusal("%s has the URL %s, which is no HTTPS URL; only HTTPS is used" % (where, located))
    return {"url": located, "sha256": hashes["sha256"].lower(), "size": size}


def listed_release(text):
    """Whether an entry's sort-version is a release the feed may offer: an
    X.Y.Z of a sane length (a text, never a list; never 5,000 digits)."""
    return is_release(text) and len(text) <= MOST_VERSION


def matching(entries, entry_id, version):
    return next((entry for entry in entries if entry.get("id") == entry_id and entry.get(
        "sort-version") == version), None)


def index_pages(base, say, allow_http=False):
    """The index's pages, each as (its URL, its entries), following `next`."""
    url, seen = urllib.parse.urljoin(base, INDEX), set()
    while url and url not in seen and len(seen) < MOST_PAGES:
        seen.add(url)
        entries, after = page(url, say, allow_http)
        yield url, entries
        url = after


def release_entry(base, version, part, say, allow_http=False):
    """The checked entry of `part` ("python" or "tkinter") of the release
    `version`: from its manifest, else from the index. Refused, naming the
    newest releases of that X.Y the feed holds, when neither lists it."""
    entry_id = ENTRY_IDS[part] % minor(version)
    url = manifest_url(base, version)
    try:
        entries, _ = page(url, say, allow_http)
    except NotThere:
        pass
    else:
        found = matching(entries, entry_id, version)
        if found is None:
            raise Refusal("%s lists no %s %s" % (shown(url), entry_id, version))
        return checked_entry(found, url)
    same_minor = set()
    try:
        for url, entries in index_pages(base, say, allow_http):
            found = matching(entries, entry_id, version)
            if found is not None:
                return checked_entry(found, url)
            same_minor.update(entry.get("sort-version") for entry in entries if entry.get("id") == entry_id and
                              listed_release(entry.get("sort-version")))
    except NotThere:
        pass
    newest = sorted(same_minor, key=order, reverse=True)[:3]
    raise Refusal("Python %s is not in the release feed %s%s" % (version, shown(base), (
        "; its newest releases of %s are %s" % (minor(version), ", ".join(newest))) if newest else (
        "; it holds no release of Python %s for 64-bit Windows" % minor(version))))


def newest_stable(base, say):
    """The newest stable 3.x release whose embeddable distribution the feed
    lists; refused when it lists none."""
    releases = set()
    for _, entries in index_pages(base, say):
        for entry in entries:
            text, entry_id = entry.get("sort-version"), entry.get("id")
            if listed_release(text) and text.startswith("3.") and entry_id == ENTRY_IDS["python"] % minor(text):
                releases.add(text)
    if not releases:
        raise Refusal("the release feed %s lists no stable Python 3 release for 64-bit Windows" % shown(base))
    return max(releases, key=order)
