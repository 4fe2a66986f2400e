"""The feed a release publishes beside its setup program, update.feed: the
Ed25519 signature (base64) on its first line, then the signed bytes, a JSON
object naming the release and its setup program. One file, so that an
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


def feed_bytes(name, version, published, expires, setup):
    """The signed bytes: the release's name and version, when it was
    published and when it stops being believed (seconds since 1970), and the
    setup program's file name, size and SHA-256 (from the file `setup`)."""
    digest = hashlib.sha256()
    with open(setup, "rb") as file:
        for block in iter(lambda: file.read(1 << 20), b""):
            digest.update(block)
    feed = {"name": name, "version": version, "published": published, "expires": expires,
            "setup": {"file": os.path.basename(setup), "size": os.path.getsize(setup), "sha256": digest.hexdigest()}}
    return (json.dumps(feed, indent=2, sort_keys=True, ensure_ascii=False) + "\n").encode("utf-8")


def write_feed(folder, name, version, published, expires, setup, key):
    """Writes update.feed into `folder`, signed with the private key in the
    file `key`; gives its name."""
    data = feed_bytes(name, version, published, expires, setup)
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
