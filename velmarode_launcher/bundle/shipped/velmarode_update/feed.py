"""The signed feed read: the Update it offers to this application, once its
signature, name, expiry, setup program and version are believed."""
import time

from .ed25519 import ed25519_verify
from .errors import OlderRelease, UpdateError
from .offered import Delta, Update
from .versions import version_key

FEED = "update.feed"  # the signature (base64) on its first line, then the signed bytes
FEED_BOUND = 64 * 1024  # a feed is a few hundred bytes; more is refused unread

# A setup program's or a delta's name in the feed: a plain file name, never
# a path, nor one that Windows opens as a device (CON.exe, "NUL .exe",
# lpt¹.exe, in any letter case and with any extension).
FILE_NAME = r"[^\x00-\x1f\x7f/\\:*?\"<>|]{1,200}"
SETUP_NAME = FILE_NAME + r"\.exe"
DELTA_NAME = FILE_NAME + r"\.delta"
DEVICES = ["CON", "PRN", "AUX", "NUL"] + [kind + digit for kind in ("COM", "LPT") for digit in "123456789\u00b9\u00b2\u00b3"]


def is_setup_name(file, pattern=SETUP_NAME):
    """Whether `file` can be the setup program's name in the feed (with
    DELTA_NAME for `pattern`, a delta's)."""
    import re
    if not isinstance(file, str) or file.startswith(".") or not re.fullmatch(pattern, file, re.IGNORECASE):
        return False
    try:
        file.encode("utf-8")  # no lone surrogate, which no URL or Windows name holds
    except UnicodeEncodeError:
        return False
    return file.split(".", 1)[0].rstrip(" ").upper() not in DEVICES


def read_feed(data, own, now):
    """The Update that the feed's bytes (update.feed: the signature's line,
    then the signed bytes) offer to the application of the settings `own`,
    None when its version is the running one; an UpdateError when it is
    not to be believed: its signature is the shipped key's, or a key's that
    its endorsements lead to (trust.py), `own`'s "floor" the highest
    serial of the recovery key seen before."""
    from .trust import believed
    return offer(believed(data, own, own.get("floor", 0))[0], own, now)


def signed_feed(data, key):
    """The JSON value that the feed's bytes hold, once their signature by
    the 32-byte Ed25519 public `key` is checked."""
    import base64
    import binascii
    import json
    signature, _, data = data.partition(b"\n")
    try:
        signature = base64.b64decode(signature.strip(), validate=True)
    except (ValueError, binascii.Error):
        raise UpdateError("The feed does not begin with its signature, as base64 text.")
    if not ed25519_verify(key, data, signature):
        raise UpdateError("The feed's signature does not match: it was changed, or not signed with the "
                          "publisher's key.")
    try:
        return json.loads(data.decode("utf-8"))
    except (ValueError, RecursionError):
        raise UpdateError(NOT_A_RELEASE)


NOT_A_RELEASE = "The feed is signed but does not hold a release's name, version, expiry and setup program."


def offer(feed, own, now):
    """The Update that the signed feed's JSON value `feed` offers to the
    application of the settings `own` at the time `now`, None when its
    version is the running one; an UpdateError when it is not to be
    believed."""
    try:
        name, version, expires = feed["name"], feed["version"], feed["expires"]
        setup = feed["setup"]
        file, size, sha256 = setup["file"], setup["size"], setup["sha256"]
    except (KeyError, TypeError):
        raise UpdateError(NOT_A_RELEASE)
    if name != own["name"]:
        raise UpdateError("The feed is for %s, not for %s." % (name, own["name"]))
    if not isinstance(expires, int) or isinstance(expires, bool):
        raise UpdateError("The feed is signed but its expiry is not a number of seconds.")
    if expires <= now:
        try:
            day = time.strftime("%Y-%m-%d", time.gmtime(expires))
        except (OverflowError, OSError, ValueError):
            day = "%d seconds after 1970" % expires
        raise UpdateError("The feed expired on %s: the publisher has not published it again since." % day)
    if not (is_setup_name(file) and is_sized(size, sha256)):
        raise UpdateError("The feed's setup program is not named by a file name, a size and a SHA-256.")
    offered, running = version_key(version), version_key(own["version"])
    if offered is None:
        raise UpdateError("The feed's version %s is not one that can be ordered." % version)
    if running is not None and offered < running:
        raise OlderRelease("The feed offers %s, older than the running %s: an older release is not installed again."
                          % (version, own["version"]))
    if running is not None and offered == running:
        return None
    from urllib.parse import quote
    delta = delta_from(feed.get("deltas", []), running, own["download_url"])
    return Update(name, version, file, size, sha256, own["download_url"] + quote(file), delta)


def is_sized(size, sha256):
    """Whether `size` is a number of bytes and `sha256` a SHA-256 in hexadecimal."""
    import re
    sized = isinstance(size, int) and not isinstance(size, bool) and size > 0
    return sized and isinstance(sha256, str) and re.fullmatch("[0-9a-f]{64}", sha256) is not None


def delta_from(deltas, running, download_url):
    """The Delta of the feed's `deltas` that starts from the running
    version (its order key `running`), or None."""
    from urllib.parse import quote
    if not isinstance(deltas, list):
        raise UpdateError(NOT_DELTAS)
    found = None
    for entry in deltas:
        try:
            source, file, size, sha256 = entry["from"], entry["file"], entry["size"], entry["sha256"]
        except (KeyError, TypeError):
            raise UpdateError(NOT_DELTAS)
        if not (isinstance(source, str) and version_key(source) and is_setup_name(file, DELTA_NAME) and
                is_sized(size, sha256)):
            raise UpdateError(NOT_DELTAS)
        if running is not None and version_key(source) == running:
            found = Delta(source, file, size, sha256, download_url + quote(file))
    return found


NOT_DELTAS = "The feed's deltas are not each named by the version it starts from, a file name, a size and a SHA-256."
