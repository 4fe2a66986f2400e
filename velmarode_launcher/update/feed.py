"""The feed a release publishes beside its setup program, update.json, and
its Ed25519 signature, update.json.sig: what the shipped velmarode_update
module fetches and checks before it offers the release."""
import hashlib
import json
import os

from .keys import sign

FEED = "update.json"
SIGNATURE = FEED + ".sig"
DAY = 24 * 60 * 60


def feed_bytes(name, version, published, valid_days, setup):
    """The feed's exact bytes: the release's name and version, when it was
    published and when it stops being believed (seconds since 1970), and the
    setup program's file name, size and SHA-256 (from the file `setup`)."""
    digest = hashlib.sha256()
    with open(setup, "rb") as file:
        for block in iter(lambda: file.read(1 << 20), b""):
            digest.update(block)
    feed = {"name": name, "version": version, "published": published, "expires": published + valid_days * DAY,
            "setup": {"file": os.path.basename(setup), "size": os.path.getsize(setup), "sha256": digest.hexdigest()}}
    return (json.dumps(feed, indent=2, sort_keys=True, ensure_ascii=False) + "\n").encode("utf-8")


def write_feed(folder, name, version, published, valid_days, setup, key):
    """Writes update.json and update.json.sig into `folder`, signed with the
    private key in the file `key`; gives their names."""
    path = os.path.join(folder, FEED)
    with open(path, "wb") as file:
        file.write(feed_bytes(name, version, published, valid_days, setup))
    with open(os.path.join(folder, SIGNATURE), "w", encoding="ascii") as file:
        file.write(sign(key, path) + "\n")
    return [FEED, SIGNATURE]
