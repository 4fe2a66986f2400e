"""The download: a body fetched over HTTPS within a bound and a deadline,
and a file the feed names (the setup program, a delta) downloaded into
the updates folder, continued where an earlier download stopped when the
server allows it, and checked against the feed."""
import os
import time

from .errors import UpdateError

BLOCK = 1 << 16


def fetch(url, bound, timeout, what, into=None, start=0):
    """The body of `url` over HTTPS (at most `bound` bytes, or an
    UpdateError); with `into` (a Counted), written there as it comes, and
    the length of the whole file given instead: from byte `start` on when
    the server answers a Range request for it, else from its beginning,
    as into.begin(offset) is told first. `timeout` is the whole fetch's
    deadline in seconds: the connection is read by a thread of its own, and
    a server that sends slowly is left behind when it is up."""
    import queue
    import threading
    deadline = time.monotonic() + timeout
    blocks, stop = queue.Queue(maxsize=16), threading.Event()
    threading.Thread(target=read_blocks, args=(url, bound, timeout, what, blocks, stop, start), daemon=True).start()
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
            if kind == "begin":
                length = value
                if into is not None:
                    into.begin(value)
                continue
            length += len(value)
            if into is None:
                body.append(value)
            else:
                into.write(value)
    finally:
        stop.set()
    return b"".join(body) if into is None else length


def untrusted(reason):
    """Whether a connection failed because the server's certificate is not
    trusted: OpenSSL's own words, which a user cannot act on, become a
    sentence."""
    import ssl
    return isinstance(reason, ssl.SSLError) and getattr(reason, "reason", None) == "CERTIFICATE_VERIFY_FAILED"


def host_of(url):
    import urllib.parse
    return urllib.parse.urlsplit(url).hostname or url


def read_blocks(url, bound, timeout, what, blocks, stop, start=0):
    """Reads `url` into the queue `blocks`: ("begin", the offset its bytes
    start from: `start` when the server sends the rest from there, else
    0), then ("block", bytes) items, then ("end", None), or ("error",
    UpdateError); stops when `stop` is set."""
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
        reached = url  # the last URL asked for, whose host a certificate failure names

        def redirect_request(self, request, response, code, message, headers, new_url):
            if not new_url.lower().startswith("https://"):
                raise UpdateError("The %s at %s redirects to %s, which is not HTTPS." % (what, url, new_url))
            HttpsOnly.reached = new_url
            return super().redirect_request(request, response, code, message, headers, new_url)

    try:
        opener = urllib.request.build_opener(urllib.request.HTTPSHandler(context=ssl.create_default_context()),
                                             HttpsOnly())
        request = urllib.request.Request(url, headers={"Range": "bytes=%d-" % start} if start else {})
        with opener.open(request, timeout=timeout) as response:
            resumed = start and response.status == 206 and response.headers.get(
                "Content-Range", "").strip().startswith("bytes %d-" % start)
            length = start if resumed else 0
            if not put(("begin", length)):
                return
            while not stop.is_set():
                block = response.read(min(BLOCK, bound + 1 - length))
                if not block:
                    break
                length += len(block)
                if length > bound:
                    larger = UpdateError("The %s at %s is larger than the %d bytes it may have." % (what, url, bound))
                    larger.larger = True  # no download to go on from
                    raise larger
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
        if untrusted(reason):
            put(("error", UpdateError("The %s could not be fetched from %s: the certificate of %s is not trusted on "
                                      "this machine." % (what, url, host_of(HttpsOnly.reached)))))
            return
        put(("error", UpdateError("The %s could not be fetched from %s: %s." % (what, url, str(reason).rstrip(".")))))
    except Exception as error:  # http.client's IncompleteRead and the like: a download cut short
        put(("error", UpdateError("The %s could not be fetched whole from %s: %s." % (
            what, url, type(error).__name__))))


class Counted:
    """The file that a download is written into, with the `digest` of what
    it holds, calling progress(done, total) as it begins and after each
    block."""

    def __init__(self, file, digest, total, progress):
        self.file, self.digest, self.total, self.progress = file, digest, total, progress
        self.done, self.stopped = 0, None

    def begin(self, offset):
        """The download goes on from byte `offset`: 0 begins it again."""
        if offset == 0 and self.file.tell():
            import hashlib
            self.file.seek(0)
            self.file.truncate()
            self.digest = hashlib.sha256()
        self.done = offset
        self.told()

    def write(self, block):
        self.file.write(block)
        self.digest.update(block)
        self.done += len(block)
        self.told()

    def told(self):
        if self.progress is not None:
            try:
                self.progress(self.done, self.total)
            except BaseException as error:
                self.stopped = error
                raise


def updates_folder(name):
    """%LOCALAPPDATA%\\NAME\\updates, made when it is not there."""
    updates = os.path.join(os.environ["LOCALAPPDATA"], name, "updates")
    try:
        os.makedirs(updates, exist_ok=True)
    except OSError as error:
        raise UpdateError("The folder %s cannot be used for the download: %s." % (updates, error.strerror))
    return updates


def download(name, version, offered, what, progress, timeout):
    """Downloads the file `offered` (its file, size, sha256 and url, as the
    feed names them; `what` it is, "setup program" or "delta") of the
    application `name`'s `version` into its updates folder within `timeout` seconds,
    calling progress(done, total) as it goes; goes on from where an earlier
    download stopped, when the server allows it; checks its size and
    SHA-256 and gives its path. An UpdateError otherwise: what came is kept
    for the next try when the download stopped short, and removed when it
    is not the file the feed names or progress() stopped it."""
    import hashlib
    updates = updates_folder(name)
    target = os.path.join(updates, offered.file)
    partial = os.path.join(updates, ".download-%s.part" % offered.file)
    remove_other_downloads(updates, (target, partial), name)
    if os.path.isfile(target) and not os.path.islink(target) and file_digest(target) == (
            offered.size, offered.sha256):
        if progress is not None:
            progress(offered.size, offered.size)
        return target  # downloaded before
    try:
        partial, start = continued(partial, updates, offered.size)
        with open(partial, "r+b") as file:
            file.seek(start)
            counted = Counted(file, file_digest(partial, start, hashlib.sha256()), offered.size, progress)
            try:
                length = fetch(offered.url, offered.size, timeout, what, counted, start)
            except BaseException as error:
                status = getattr(error, "status", None)
                # Kept to go on from only when it is the beginning of the download, cut short.
                if counted.stopped is not None or status == 416 or getattr(error, "larger", False):
                    file.close()
                    os.remove(partial)
                if counted.stopped is not None:
                    raise counted.stopped  # what progress() raised, as it raised it
                if status != 404:
                    raise
                raise UpdateError("The %s of %s %s is not at %s: the release is being published, or was taken down; "
                                  "try again later." % (what, name, version, offered.url))
        if length < offered.size:
            raise UpdateError("The download of %s ended after %d of its %d bytes." % (
                offered.url, length, offered.size))
        if counted.digest.hexdigest() != offered.sha256:
            os.remove(partial)
            raise UpdateError("The %s downloaded from %s is not the one the feed names: its SHA-256 differs." % (
                what, offered.url))
        try:
            os.replace(partial, target)
        except OSError:
            os.remove(partial)  # whole, but with something in its way
            raise
    except OSError as error:
        raise UpdateError("The %s cannot be written into %s: %s." % (what, updates, error.strerror))
    return target


def own_download(entry, name):
    """Whether a file of the updates folder is one this module downloads for
    the application `name`: a setup program NAME-VERSION-setup.exe, a
    delta NAME-FROM-to-TO.delta, or one being downloaded (.download-*.part).
    The folder is the application's, but only what the module writes there
    is its own to remove."""
    entry = entry.lower()
    return (entry.startswith(name.lower() + "-") and entry.endswith(("-setup.exe", ".delta")) or
            entry.startswith(".download-") and entry.endswith(".part"))


def remove_other_downloads(updates, kept, name):
    """Removes the downloads of the application `name` (own_download())
    that earlier updates left in the updates folder, but those `kept`."""
    try:
        entries = os.listdir(updates)
    except OSError as error:
        raise UpdateError("The folder %s cannot be used for the download: %s." % (updates, error.strerror))
    for entry in entries:
        path = os.path.join(updates, entry)
        if path not in kept and own_download(entry, name):  # what the copy remembers, or another's, stays
            try:
                os.remove(path)
            except OSError:
                pass  # one still running, or a folder: not ours to remove


def continued(partial, updates, size):
    """The file to download into, and the byte to go on from: what an
    earlier download left at `partial`, when it is shorter than `size`; else
    that file made again empty; a file of a name of its own when something
    that is no file stands in its way."""
    import tempfile
    if os.path.lexists(partial) and (os.path.islink(partial) or not os.path.isfile(partial)):
        handle, partial = tempfile.mkstemp(prefix=".download-", suffix=".part", dir=updates)
        os.close(handle)
        return partial, 0
    start = os.path.getsize(partial) if os.path.isfile(partial) else 0
    if not 0 < start < size:
        with open(partial, "wb"):
            start = 0
    return partial, start


def file_digest(path, length=None, digest=None):
    """The size and SHA-256 of a file; with `length` and `digest`, the
    digest updated with its first `length` bytes, and given."""
    import hashlib
    given = digest is not None
    digest, size = digest if given else hashlib.sha256(), 0
    with open(path, "rb") as file:
        while length is None or size < length:
            block = file.read(BLOCK if length is None else min(BLOCK, length - size))
            if not block:
                break
            digest.update(block)
            size += len(block)
    return digest if given else (size, digest.hexdigest())
