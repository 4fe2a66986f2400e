"""The feed a release publishes beside its setup program, update.feed: the
Ed25519 signature (base64) on its first line, then the signed bytes, a JSON
object naming the release, its setup program and its deltas. One file, so that an
upload under way or a cache never pairs a feed with another one's
signature. The shipped velmarode_update module fetches and checks it
before it offers the release."""
import hashlib
import json
import os
import tempfile

from .keys import sign

FEED = "update.feed"
DAY = 24 * 60 * 60


def feed_bytes(name, version, published, expires, setup, extra=None):
    """The signed bytes: the release's name and version, when it was
    published and when it stops being believed (seconds since 1970), and the
    setup program's file name, size and SHA-256 (from the file `setup`),
    with the fields of `extra` (channel, endorsements) added."""
    digest = hashlib.sha256()
    with open(setup, "rb") as file:
        for block in iter(lambda: file.read(1 << 20), b""):
            digest.update(block)
    feed = {"name": name, "version": version, "published": published, "expires": expires,
            "setup": {"file": os.path.basename(setup), "size": os.path.getsize(setup), "sha256": digest.hexdigest()}}
    feed.update(extra or {})
    return feed_text(feed)


def deltas_field(deltas):
    """The feed's field naming the `deltas` ((the version each starts from,
    its file)): each one's version, file name, size and SHA-256; {} for
    none."""
    entries = []
    for earlier, path in deltas:
        digest = hashlib.sha256()
        with open(path, "rb") as file:
            for block in iter(lambda: file.read(1 << 20), b""):
                digest.update(block)
        entries.append({"from": earlier, "file": os.path.basename(path), "size": os.path.getsize(path),
                        "sha256": digest.hexdigest()})
    return {"deltas": entries} if entries else {}


def feed_text(feed):
    """The signed bytes of the feed's fields, as every feed writes them."""
    return (json.dumps(feed, indent=2, sort_keys=True, ensure_ascii=False) + "\n").encode("utf-8")


def signed(folder, data, key):
    """The feed file's bytes: the signature of `data` by the private key in
    the file `key` on the first line, then `data`; `folder` holds the
    signed bytes' file while openssl reads it."""
    handle, path = tempfile.mkstemp(prefix=".signed-", dir=folder)
    try:
        with os.fdopen(handle, "wb") as file:
            file.write(data)
        signature = sign(key, path)
    finally:
        os.remove(path)
    return signature.encode("ascii") + b"\n" + data


def write_feed(folder, name, version, published, expires, setup, key, extra=None, feed=FEED):
    """Writes the feed `feed` (update.feed, or a channel's) into `folder`,
    signed with the private key in the file `key`; gives its name."""
    data = signed(folder, feed_bytes(name, version, published, expires, setup, extra), key)
    with open(os.path.join(folder, feed), "wb") as file:
        file.write(data)
    return [feed]
