"""Finds, verifies and installs the application's next release, from the
feed that the release signs. The application imports it; nothing else does.

    import velmarode_update
    update = velmarode_update.check()   # the newer release, or None
    if update and update.installable is True and user_agrees(update.version):
        update.install(progress)        # progress(done, total) as it downloads
        end_the_application()           # the setup program waits for that

check() fetches update.feed from the release's HTTPS folder (the
signature's line, then the signed bytes, in one file, so that no upload or
cache ever pairs a feed with another's signature), and believes the feed
only when its Ed25519 signature matches the key this folder carries, it
names this application, it has not expired, and its version is not older
than the running one; each fetch ends within its timeout, however slowly
the server sends. Update.installable is
True when install() can install it here, else the sentence install() would
raise (a copy installed by the MSI is updated the way it was installed).
install() downloads the setup program into %LOCALAPPDATA%\\NAME\\updates,
checks its size and SHA-256 against the feed, starts it and returns: the
setup program waits for this process to end, so the application must then
end itself; it installs and starts the new release. `version` is the
running release's version. Anything that fails raises UpdateError with one
plain sentence.

Standard library only, Python 3.7 or newer: the Ed25519 verification is
written here from RFC 8032, and versions are ordered as PEP 440 orders
release segments, pre-, post- and development releases. Importing it costs
little: what check() needs is imported, compiled and computed when it runs.
"""
import os
import sys
import time

SETTINGS = "velmarode_update_settings.json"  # beside this module, written by the bundle
FEED = "update.feed"  # the signature (base64) on its first line, then the signed bytes
FEED_BOUND = 64 * 1024  # a feed is a few hundred bytes; more is refused unread
UNINSTALLER = "uninstall.exe"  # what only the setup program's installation holds
BLOCK = 1 << 16
APPMODEL_ERROR_NO_PACKAGE = 15700


class UpdateError(Exception):
    """Why no update can be had or installed, in one plain sentence."""


def __getattr__(name):
    """The module's `version`: the running release's, read from its settings
    when first asked."""
    if name == "version":
        value = settings()["version"]
        globals()["version"] = value
        return value
    raise AttributeError("module %r has no attribute %r" % (__name__, name))


# Ed25519 verification (RFC 8032, section 5.1.7), on points in extended
# coordinates (X, Y, Z, T) with x = X/Z, y = Y/Z, x*y = T/Z.
P = 2 ** 255 - 19
L = 2 ** 252 + 27742317777372353535851937790883648493
# Written out, as RFC 8032 gives them, rather than computed at every import:
# d = -121665/121666 and a square root of -1, 2 ** ((P - 1) / 4), modulo P.
D = 37095705934669439343138083508754565189542113879843219016388785533085940283555
SQRT_M1 = 19681161376707505956807079304988542015446066515923890162744021073123829784752
NEUTRAL = (0, 1, 1, 0)


def point_add(a, b):
    e = (a[1] - a[0]) * (b[1] - b[0]) % P
    f = (a[1] + a[0]) * (b[1] + b[0]) % P
    g = 2 * a[3] * b[3] * D % P
    h = 2 * a[2] * b[2] % P
    e, f, g, h = f - e, h - g, h + g, f + e
    return (e * f % P, g * h % P, f * g % P, e * h % P)


def point_multiply(scalar, point):
    result = NEUTRAL
    while scalar:
        if scalar & 1:
            result = point_add(result, point)
        point = point_add(point, point)
        scalar >>= 1
    return result


def point_equal(a, b):
    return (a[0] * b[2] - b[0] * a[2]) % P == 0 and (a[1] * b[2] - b[1] * a[2]) % P == 0


def recover_x(y, sign):
    if y >= P:
        return None
    x2 = (y * y - 1) * pow(D * y * y + 1, P - 2, P) % P
    if x2 == 0:
        return None if sign else 0
    x = pow(x2, (P + 3) // 8, P)
    if (x * x - x2) % P:
        x = x * SQRT_M1 % P
    if (x * x - x2) % P:
        return None
    return P - x if x & 1 != sign else x


def point_decode(encoded):
    """The point of a 32-byte encoding, or None when it encodes none."""
    y = int.from_bytes(encoded, "little")
    sign, y = y >> 255, y & ((1 << 255) - 1)
    x = recover_x(y, sign)
    return None if x is None else (x, y, 1, x * y % P)


def base_point():
    """The group's base point B, its y being 4/5."""
    y = 4 * pow(5, P - 2, P) % P
    x = recover_x(y, 0)
    return (x, y, 1, x * y % P)


def ed25519_verify(public_key, message, signature):
    """Whether `signature` (64 bytes) is the Ed25519 signature of `message`
    by the 32-byte `public_key`."""
    if len(public_key) != 32 or len(signature) != 64:
        return False
    a, r = point_decode(public_key), point_decode(signature[:32])
    s = int.from_bytes(signature[32:], "little")
    if a is None or r is None or s >= L:
        return False
    import hashlib
    h = int.from_bytes(hashlib.sha512(signature[:32] + public_key + message).digest(), "little") % L
    return point_equal(point_multiply(s, base_point()), point_add(r, point_multiply(h, a)))


# PEP 440 versions, as its appendix writes them (case-insensitive), without
# a local part: a release is published under a public version.
VERSION = r"""v?(?:(?P<epoch>[0-9]+)!)?(?P<release>[0-9]+(?:\.[0-9]+)*)
    (?P<pre>[-_.]?(?P<pre_l>alpha|a|beta|b|preview|pre|c|rc)[-_.]?(?P<pre_n>[0-9]+)?)?
    (?P<post>(?:-(?P<post_n1>[0-9]+))|(?:[-_.]?(?P<post_l>post|rev|r)[-_.]?(?P<post_n2>[0-9]+)?))?
    (?P<dev>[-_.]?(?P<dev_l>dev)[-_.]?(?P<dev_n>[0-9]+)?)?"""
PRE_RANK = {"a": 0, "alpha": 0, "b": 1, "beta": 1, "c": 2, "rc": 2, "pre": 2, "preview": 2}


def version_key(text):
    """A key that orders versions as PEP 440 does, or None for a text that
    is no such version (or has a local part)."""
    import re
    # ASCII: letter case is folded for ASCII letters alone ("ı" is no "i").
    match = re.fullmatch(VERSION, text.strip(), re.VERBOSE | re.IGNORECASE | re.ASCII) if isinstance(
        text, str) else None
    if not match:
        return None
    try:
        return ordered(match)
    except ValueError:  # a number of more digits than int() takes
        return None


def ordered(match):
    """The order key of a matched version."""
    release = [int(part) for part in match.group("release").split(".")]
    while len(release) > 1 and release[-1] == 0:
        release.pop()  # 1.0 is 1
    number = lambda name: int(match.group(name) or 0)  # noqa: E731
    if match.group("pre"):
        pre = (0, PRE_RANK[match.group("pre_l").lower()], number("pre_n"))
    elif match.group("dev") and not match.group("post"):
        pre = (-1, 0, 0)  # 1.0.dev1 comes before 1.0a1
    else:
        pre = (1, 0, 0)
    post = (0, int(match.group("post_n1") or match.group("post_n2") or 0)) if match.group("post") else (-1, 0)
    dev = (0, number("dev_n")) if match.group("dev") else (1, 0)
    return (number("epoch"), tuple(release), pre, post, dev)


def settings():
    """This folder's update settings: name, version, download_url and
    public_key (64 hexadecimal digits)."""
    import json
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), SETTINGS)
    try:
        with open(path, encoding="utf-8") as file:
            values = json.load(file)
        values["key"] = bytes.fromhex(values["public_key"])
        if len(values["key"]) != 32 or not all(isinstance(values[key], str) for key in (
                "name", "version", "download_url")) or not values["download_url"].startswith("https://"):
            raise ValueError("not this module's settings")
        return values
    except (OSError, ValueError, KeyError, TypeError, AttributeError):
        raise UpdateError("This application's update settings (%s) cannot be read." % SETTINGS)


def fetch(url, bound, timeout, what, into=None, digest=None):
    """The body of `url` over HTTPS (at most `bound` bytes, or an
    UpdateError); with `into` (an open file) written there as it comes, the
    `digest` updated, and its length given instead. `timeout` is the whole
    fetch's deadline in seconds: the connection is read by a thread of its
    own, and a server that sends slowly is left behind when it is up."""
    import queue
    import threading
    deadline = time.monotonic() + timeout
    blocks, stop = queue.Queue(maxsize=16), threading.Event()
    threading.Thread(target=read_blocks, args=(url, bound, timeout, what, blocks, stop), daemon=True).start()
    body, length = [], 0
    try:
        while True:
            try:
                kind, value = blocks.get(timeout=max(0, deadline - time.monotonic()))
            except queue.Empty:
                raise UpdateError("The %s could not be fetched from %s within %s seconds." % (what, url, timeout))
            if kind == "error":
                raise value
            if kind == "end":
                break
            length += len(value)
            if into is None:
                body.append(value)
            else:
                into.write(value)
                digest.update(value)
    finally:
        stop.set()
    return b"".join(body) if into is None else length


def read_blocks(url, bound, timeout, what, blocks, stop):
    """Reads `url` into the queue `blocks`, as ("block", bytes) items, then
    ("end", None), or ("error", UpdateError); stops when `stop` is set."""
    import ssl
    import urllib.error
    import urllib.request
    import queue

    def put(item):
        while not stop.is_set():
            try:
                blocks.put(item, timeout=0.5)
                return True
            except queue.Full:
                pass
        return False

    class HttpsOnly(urllib.request.HTTPRedirectHandler):
        def redirect_request(self, request, response, code, message, headers, new_url):
            if not new_url.lower().startswith("https://"):
                raise UpdateError("The %s at %s redirects to %s, which is not HTTPS." % (what, url, new_url))
            return super().redirect_request(request, response, code, message, headers, new_url)

    try:
        opener = urllib.request.build_opener(urllib.request.HTTPSHandler(context=ssl.create_default_context()),
                                             HttpsOnly())
        length = 0
        with opener.open(url, timeout=timeout) as response:
            while not stop.is_set():
                block = response.read(min(BLOCK, bound + 1 - length))
                if not block:
                    break
                length += len(block)
                if length > bound:
                    raise UpdateError("The %s at %s is larger than the %d bytes it may have." % (what, url, bound))
                if not put(("block", block)):
                    return
        put(("end", None))
    except UpdateError as error:
        put(("error", error))
    except urllib.error.HTTPError as error:
        refusal = UpdateError("The %s could not be fetched from %s: the server answered %d %s." % (
            what, url, error.code, error.reason))
        refusal.status = error.code
        put(("error", refusal))
    except (urllib.error.URLError, OSError, ValueError) as error:
        reason = getattr(error, "reason", None) or error
        put(("error", UpdateError("The %s could not be fetched from %s: %s." % (what, url, str(reason).rstrip(".")))))
    except Exception as error:  # http.client's IncompleteRead and the like: a download cut short
        put(("error", UpdateError("The %s could not be fetched whole from %s: %s." % (
            what, url, type(error).__name__))))


# A setup program's name in the feed: a plain file name, never a path,
# nor one that Windows opens as a device (CON.exe, "NUL .exe", lpt¹.exe, in
# any letter case and with any extension).
SETUP_NAME = r"[^\x00-\x1f\x7f/\\:*?\"<>|]{1,200}\.exe"
DEVICES = ["CON", "PRN", "AUX", "NUL"] + [kind + digit for kind in ("COM", "LPT") for digit in "123456789\u00b9\u00b2\u00b3"]


def is_setup_name(file):
    """Whether `file` can be the setup program's name in the feed."""
    import re
    if not isinstance(file, str) or file.startswith(".") or not re.fullmatch(SETUP_NAME, file, re.IGNORECASE):
        return False
    try:
        file.encode("utf-8")  # no lone surrogate, which no URL or Windows name holds
    except UnicodeEncodeError:
        return False
    return file.split(".", 1)[0].rstrip(" ").upper() not in DEVICES


class Update:
    """A newer release that check() found: `name`, `version`, the setup
    program's `file` name, `size` in bytes and `sha256`, and its `url`."""

    def __init__(self, name, version, file, size, sha256, url):
        self.name, self.version, self.file, self.size, self.sha256, self.url = name, version, file, size, sha256, url

    def __repr__(self):
        return "<Update %s %s>" % (self.name, self.version)

    @property
    def installable(self):
        """True when install() can install the update here, else the
        sentence that install() would raise."""
        fault = install_fault(self.name)
        return True if fault is None else fault

    def install(self, progress=None, timeout=600):
        """Downloads the setup program within `timeout` seconds in all,
        calling progress(done, total) with
        the bytes downloaded and the setup program's size as it goes (an
        exception it raises stops the download, nothing started); checks its
        size and SHA-256, starts it and returns. The setup program waits for
        this process to end, installs over this installation silently and
        starts the application again: the application must end itself after
        install() returns. Raises UpdateError, with nothing started, when
        the update is not installable (see `installable`) or the download is
        not the one the feed names."""
        import hashlib
        import tempfile
        fault = install_fault(self.name)
        if fault is not None:
            raise UpdateError(fault)
        updates = os.path.join(os.environ["LOCALAPPDATA"], self.name, "updates")
        try:
            os.makedirs(updates, exist_ok=True)
            for entry in os.listdir(updates):  # downloads left by earlier updates
                try:
                    os.remove(os.path.join(updates, entry))
                except OSError:
                    pass  # one still running, or a folder: not ours to remove
        except OSError as error:
            raise UpdateError("The folder %s cannot be used for the download: %s." % (updates, error.strerror))
        target = os.path.join(updates, self.file)
        digest = hashlib.sha256()
        partial = None
        try:
            # A name of its own, so that nothing in the folder stands in its way.
            handle, partial = tempfile.mkstemp(prefix=".download-", suffix=".part", dir=updates)
            with os.fdopen(handle, "wb") as file:
                counted = Counted(file, self.size, progress)
                try:
                    length = fetch(self.url, self.size, timeout, "setup program", counted, digest)
                except UpdateError as error:
                    if counted.stopped is not None:
                        raise counted.stopped  # what progress() raised, as it raised it
                    if getattr(error, "status", None) != 404:
                        raise
                    raise UpdateError("The setup program of %s %s is not at %s: the release is being published, or "
                                      "was taken down; try again later." % (self.name, self.version, self.url))
            if length != self.size:
                raise UpdateError("The download of %s ended after %d of its %d bytes." % (self.url, length, self.size))
            if digest.hexdigest() != self.sha256:
                raise UpdateError("The setup program downloaded from %s is not the one the feed names: its SHA-256 "
                                  "differs." % self.url)
            os.replace(partial, target)
        except OSError as error:
            raise UpdateError("The setup program cannot be written into %s: %s." % (updates, error.strerror))
        finally:
            if partial and os.path.lexists(partial):
                os.remove(partial)
        start_setup(target, os.getpid())


class Counted:
    """A file that the download is written into, calling progress(done,
    total) before the first block and after each."""

    def __init__(self, file, total, progress):
        self.file, self.total, self.progress, self.done, self.stopped = file, total, progress, 0, None
        if progress is not None:
            progress(0, total)

    def write(self, block):
        self.file.write(block)
        self.done += len(block)
        if self.progress is not None:
            try:
                self.progress(self.done, self.total)
            except BaseException as error:
                self.stopped = error
                raise


def install_fault(name):
    """Why an update of the application `name` cannot be installed here, as
    the sentence install() raises, or None when it can."""
    if packaged():
        return ("This copy of %s was installed from its MSIX package, so it cannot replace its own files: Windows "
                "updates it, from the Microsoft Store or the way it was installed." % name)
    if not os.path.isfile(os.path.join(installed_folder(), UNINSTALLER)):
        return ("This copy of %s was not installed by its setup program (it came from the MSI or the archive), so it "
                "cannot update itself: it is updated the way it was installed." % name)
    if not os.environ.get("LOCALAPPDATA"):
        return "There is no LOCALAPPDATA folder to download the update into."
    return None


def packaged():
    """Whether this process runs from an MSIX package, whose files Windows
    alone replaces (the Store, or whatever installed it, updates it):
    GetCurrentPackageFullName says so, with APPMODEL_ERROR_NO_PACKAGE when
    the process has no package identity."""
    if sys.platform != "win32":
        return False
    import ctypes
    from ctypes import wintypes
    try:
        full_name = ctypes.WinDLL("kernel32").GetCurrentPackageFullName
    except AttributeError:
        return False  # Windows before 8 has no packages
    full_name.argtypes = [ctypes.POINTER(wintypes.UINT), wintypes.LPWSTR]
    full_name.restype = wintypes.LONG
    length = wintypes.UINT(0)
    return full_name(ctypes.byref(length), None) != APPMODEL_ERROR_NO_PACKAGE


def installed_folder():
    """The folder the application runs from: the interpreter's, beside the launcher."""
    return os.path.dirname(os.path.abspath(sys.executable))


def start_setup(path, pid):
    """Starts the setup program on its own, to wait for this process, install
    silently and start the application again."""
    import subprocess
    detached = 0x00000008 | 0x00000200  # DETACHED_PROCESS, CREATE_NEW_PROCESS_GROUP
    try:
        subprocess.Popen([path, "/S", "/UPDATE=%d" % pid], creationflags=detached, close_fds=True,
                         stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                         cwd=os.path.dirname(path))
    except OSError as error:
        raise UpdateError("The setup program %s could not be started: %s." % (path, error.strerror))


def read_feed(data, own, now):
    """The Update that the feed's bytes (update.feed: the signature's line,
    then the signed bytes) offer to the application of the settings `own`,
    None when its version is the running one; an UpdateError when it is
    not to be believed."""
    import base64
    import binascii
    import json
    import re
    signature, _, data = data.partition(b"\n")
    try:
        signature = base64.b64decode(signature.strip(), validate=True)
    except (ValueError, binascii.Error):
        raise UpdateError("The feed does not begin with its signature, as base64 text.")
    if not ed25519_verify(own["key"], data, signature):
        raise UpdateError("The feed's signature does not match: it was changed, or not signed with the "
                          "publisher's key.")
    try:
        feed = json.loads(data.decode("utf-8"))
        name, version, expires = feed["name"], feed["version"], feed["expires"]
        setup = feed["setup"]
        file, size, sha256 = setup["file"], setup["size"], setup["sha256"]
    except (ValueError, KeyError, TypeError, RecursionError):
        raise UpdateError("The feed is signed but does not hold a release's name, version, expiry and setup "
                          "program.")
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
    sized = isinstance(size, int) and not isinstance(size, bool) and size > 0
    if not (is_setup_name(file) and sized and isinstance(sha256, str) and re.fullmatch("[0-9a-f]{64}", sha256)):
        raise UpdateError("The feed's setup program is not named by a file name, a size and a SHA-256.")
    offered, running = version_key(version), version_key(own["version"])
    if offered is None:
        raise UpdateError("The feed's version %s is not one that can be ordered." % version)
    if running is not None and offered < running:
        raise UpdateError("The feed offers %s, older than the running %s: an older release is not installed again."
                          % (version, own["version"]))
    if running is not None and offered == running:
        return None
    from urllib.parse import quote
    return Update(name, version, file, size, sha256, own["download_url"] + quote(file))


def check(timeout=15):
    """The newer release that the signed feed offers, or None when the
    feed's release is the running one. Raises UpdateError when the feed
    cannot be fetched within `timeout` seconds or is not to be believed."""
    own = settings()
    data = fetch(own["download_url"] + FEED, FEED_BOUND, timeout, "update feed")
    return read_feed(data, own, time.time())
