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


def feed_bytes(name, version, published, expires, setup, deltas=()):
    """The signed bytes: the release's name and version, when it was
    published and when it stops being believed (seconds since 1970), the
    setup program's file name, size and SHA-256 (from the file `setup`),
    and with `deltas` ((the version each starts from, its file)) theirs."""
    feed = {"name": name, "version": version, "published": published, "expires": expires,
            "setup": file_entry(setup)}
    if deltas:
        feed["deltas"] = [dict(file_entry(path), **{"from": earlier}) for earlier, path in deltas]
    return (json.dumps(feed, indent=2, sort_keys=True, ensure_ascii=False) + "\n").encode("utf-8")


def file_entry(path):
    """A file's name, size and SHA-256, as the feed names it."""
    digest = hashlib.sha256()
    with open(path, "rb") as file:
        for block in iter(lambda: file.read(1 << 20), b""):
            digest.update(block)
    return {"file": os.path.basename(path), "size": os.path.getsize(path), "sha256": digest.hexdigest()}


def write_feed(folder, name, version, published, expires, setup, key, deltas=()):
    """Writes update.feed into `folder`, signed with the private key in the
    file `key`, naming the setup program and the `deltas` ((the version
    each starts from, its file)); gives its name."""
    data = feed_bytes(name, version, published, expires, setup, deltas)
    handle, signed = tempfile.mkstemp(prefix=".signed-", dir=folder)
    try:
        with os.fdopen(handle, "wb") as file:
            file.write(data)
        signature = sign(key, signed)
    finally:
        os.remove(signed)
    with open(os.path.join(folder, FEED), "wb") as file:
        file.write(signature.encode("ascii") + b"\n" + data)
    return [FEED]
