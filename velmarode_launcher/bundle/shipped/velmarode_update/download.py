"""The download: a body fetched over HTTPS within a bound and a deadline,
and the setup program downloaded into the updates folder and checked
against the feed."""
import os
import time

from .errors import UpdateError
from .state import STATE

BLOCK = 1 << 16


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


def untrusted(reason):
    """Whether a connection failed because the server's certificate is not
    trusted: OpenSSL's own words, which a user cannot act on, become a
    sentence."""
    import ssl
    return isinstance(reason, ssl.SSLError) and getattr(reason, "reason", None) == "CERTIFICATE_VERIFY_FAILED"


def host_of(url):
    import urllib.parse
    return urllib.parse.urlsplit(url).hostname or url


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
        reached = url  # the last URL asked for, whose host a certificate failure names

        def redirect_request(self, request, response, code, message, headers, new_url):
            if not new_url.lower().startswith("https://"):
                raise UpdateError("The %s at %s redirects to %s, which is not HTTPS." % (what, url, new_url))
            HttpsOnly.reached = new_url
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
        if untrusted(reason):
            put(("error", UpdateError("The %s could not be fetched from %s: the certificate of %s is not trusted on "
                                      "this machine." % (what, url, host_of(HttpsOnly.reached)))))
            return
        put(("error", UpdateError("The %s could not be fetched from %s: %s." % (what, url, str(reason).rstrip(".")))))
    except Exception as error:  # http.client's IncompleteRead and the like: a download cut short
        put(("error", UpdateError("The %s could not be fetched whole from %s: %s." % (
            what, url, type(error).__name__))))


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


def download_setup(update, progress, timeout):
    """Downloads the setup program of the Update `update` into
    %LOCALAPPDATA%\\NAME\\updates within `timeout` seconds, calling
    progress(done, total) as it goes, checks its size and SHA-256 against the
    feed and gives its path; an UpdateError, with nothing left, otherwise."""
    import hashlib
    import tempfile
    updates = os.path.join(os.environ["LOCALAPPDATA"], update.name, "updates")
    try:
        os.makedirs(updates, exist_ok=True)
        for entry in os.listdir(updates):  # downloads left by earlier updates, not what the copy remembers
            if entry == STATE:
                continue
            try:
                os.remove(os.path.join(updates, entry))
            except OSError:
                pass  # one still running, or a folder: not ours to remove
    except OSError as error:
        raise UpdateError("The folder %s cannot be used for the download: %s." % (updates, error.strerror))
    target = os.path.join(updates, update.file)
    digest = hashlib.sha256()
    partial = None
    try:
        # A name of its own, so that nothing in the folder stands in its way.
        handle, partial = tempfile.mkstemp(prefix=".download-", suffix=".part", dir=updates)
        with os.fdopen(handle, "wb") as file:
            counted = Counted(file, update.size, progress)
            try:
                length = fetch(update.url, update.size, timeout, "setup program", counted, digest)
            except UpdateError as error:
                if counted.stopped is not None:
                    raise counted.stopped  # what progress() raised, as it raised it
                if getattr(error, "status", None) != 404:
                    raise
                raise UpdateError("The setup program of %s %s is not at %s: the release is being published, or "
                                  "was taken down; try again later." % (update.name, update.version, update.url))
        if length != update.size:
            raise UpdateError("The download of %s ended after %d of its %d bytes." % (
                update.url, length, update.size))
        if digest.hexdigest() != update.sha256:
            raise UpdateError("The setup program downloaded from %s is not the one the feed names: its SHA-256 "
                              "differs." % update.url)
        os.replace(partial, target)
    except OSError as error:
        raise UpdateError("The setup program cannot be written into %s: %s." % (updates, error.strerror))
    finally:
        if partial and os.path.lexists(partial):
            os.remove(partial)
    return target

