"""Reads a page or an archive from a URL: HTTPS with the machine's CA store
(ssl's default context, so SSL_CERT_FILE and SSL_CERT_DIR are honoured),
redirects followed only to HTTPS, plain HTTP only where the caller allows it
(a pinned archive), a file:// URL for a mirror folder. Bounded in size, with
a timeout and three tries; each failed try is one line."""
import hashlib
import http.client
import os
import re
import socket
import ssl
import time
import urllib.error
import urllib.parse
import urllib.request

from ..errors import Refusal
from .progress import Progress

PAGE_BOUND = 1 << 20  # a manifest or index page
ARCHIVE_BOUND = 512 << 20  # an archive
TIMEOUT = 60  # seconds without an answer or a byte
TRIES = 3
BLOCK = 1 << 16
DIGITS = re.compile("[0-9]{1,20}")  # ASCII digits: "²" is a digit to str.isdigit(), and no number to int()


class NotThere(Refusal):
    """The source has no such page or archive: it answered 404, or the
    mirror folder holds no such file."""


class CutShort(Exception):
    """A try that ended before its last byte; tried again."""


def shown(url):
    """A URL as a user reads it: a mirror folder's file by its path."""
    parts = urllib.parse.urlsplit(url)
    return urllib.parse.unquote(parts.path) if parts.scheme == "file" else url


def file_url(folder):
    """The URL of a local folder, ending in a slash, to join paths to."""
    return urllib.parse.urljoin("file:", urllib.request.pathname2url(os.path.abspath(folder))) + "/"


class HttpsRedirects(urllib.request.HTTPRedirectHandler):
    """Follows a redirect only to an HTTPS URL."""

    def redirect_request(self, request, answer, code, message, headers, new_url):
        if urllib.parse.urlsplit(new_url).scheme.lower() != "https":
            raise Refusal("%s redirects to %s, which is not HTTPS; refused" % (request.full_url, new_url))
        return super().redirect_request(request, answer, code, message, headers, new_url)


def opened(url, allow_http):
    """The answer to a GET of `url` (http or https)."""
    scheme = urllib.parse.urlsplit(url).scheme.lower()
    if scheme == "http" and not allow_http:
        raise Refusal("%s is plain HTTP, which is taken only for an archive pinned by its SHA-256 "
                      "(python-sha256, tkinter-sha256); use HTTPS" % url)
    if scheme not in ("http", "https"):
        raise Refusal("%s is no HTTPS URL" % url)
    opener = urllib.request.build_opener(urllib.request.HTTPSHandler(context=ssl.create_default_context()),
                                         HttpsRedirects())
    return opener.open(urllib.request.Request(url, headers={"User-Agent": "velmarode-launcher"}), timeout=TIMEOUT)


def copy(source, file, url, what, bound, size, progress):
    """Copies the readable `source` into `file`, refusing more than `size`
    (the size announced) or `bound` bytes; gives the SHA-256 and the count.
    Raises CutShort when it ends before `size` bytes."""
    digest, count = hashlib.sha256(), 0
    limit = size if size is not None else bound
    while True:
        block = source.read(min(BLOCK, limit + 1 - count))
        if not block:
            break
        count += len(block)
        if count > limit:
            raise Refusal("%s is larger than %s: more than %d bytes; refused" % (
                shown(url), "announced" if size is not None else "the bound of %s" % what, limit))
        digest.update(block)
        file.write(block)
        if progress:
            progress.update(count)
    if size is not None and count < size:
        raise CutShort("%s ended after %d of %d bytes" % (shown(url), count, size))
    return digest.hexdigest(), count


def fetch(url, file, what, bound, size=None, allow_http=False, progress=None, say=print):
    """Writes what `url` holds into the binary `file` (emptied before each
    try); gives (its SHA-256, its size). `what` names it in messages; at
    most `bound` bytes, and exactly `size` when it is given. progress(total)
    makes the Progress shown (None: none). Each failed try is one line
    through say(); after the last, a Refusal."""
    if size is not None and size > bound:
        raise Refusal("%s is announced as %d bytes, more than the bound of %s (%d); refused" % (
            shown(url), size, what, bound))
    if urllib.parse.urlsplit(url).scheme == "file":
        path = shown(url)
        if not os.path.isfile(path):
            raise NotThere("%s is not in the mirror folder: there is no %s" % (what, path))
        with open(path, "rb") as source:
            try:
                return copy(source, file, url, what, bound, size, None)
            except CutShort as short:
                raise Refusal("%s: the file is smaller than announced" % short)
    for attempt in range(1, TRIES + 1):
        failure = None
        file.seek(0)
        file.truncate()
        shows = None
        try:
            with opened(url, allow_http) as answer:
                length = answer.headers.get("Content-Length")
                length = int(length) if length and DIGITS.fullmatch(length.strip()) else None
                if length is not None and length > bound:
                    raise Refusal("%s is %d bytes, more than the bound of %s (%d); refused" % (
                        shown(url), length, what, bound))
                if size is not None and length is not None and length != size:
                    raise Refusal("%s is announced as %d bytes, and the server sends %d; refused" % (
                        shown(url), size, length))
                shows = progress(size if size is not None else length) if progress else None
                result = copy(answer, file, url, what, bound, size if size is not None else length, shows)
                if shows:
                    shows.end(result[1])
                return result
        except urllib.error.HTTPError as error:
            if error.code == 404:
                raise NotThere("%s answered 404" % shown(url))
            failure = "%s answered %d %s" % (shown(url), error.code, error.reason)
            if error.code < 500:
                raise Refusal(failure)
        except urllib.error.URLError as error:
            reason = error.reason
            if isinstance(reason, ssl.SSLCertVerificationError):
                raise Refusal("could not reach %s: its certificate is not trusted (%s); the machine's CA store is "
                              "used, and SSL_CERT_FILE names another" % (
                                  urllib.parse.urlsplit(url).hostname, reason.verify_message or reason))
            failure = "could not reach %s: %s" % (urllib.parse.urlsplit(url).hostname, getattr(
                reason, "strerror", None) or reason)
        except (CutShort, http.client.IncompleteRead) as error:
            failure = str(error) if isinstance(error, CutShort) else "%s ended early" % shown(url)
        except (socket.timeout, ConnectionError, http.client.HTTPException, OSError) as error:
            failure = "could not reach %s: %s" % (urllib.parse.urlsplit(url).hostname,
                                                   getattr(error, "strerror", None) or error or "timed out")
        finally:
            if shows and not shows.ended:
                shows.fail()
        if attempt < TRIES:
            say("%s (try %d of %d); trying again" % (failure, attempt, TRIES))
            time.sleep(attempt)
    raise Refusal("%s (tried %d times)" % (failure, TRIES))
