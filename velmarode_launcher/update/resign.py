"""A release folder's feed signed again, with a rollout share or a later
expiry, and nothing else changed: the feed's other fields are kept as they
are, the setup program and every other file stay, and the new feed (with
its line of SHA256SUMS) replaces the old one whole, or not at all. It needs
the update key that signed the feed, or one that the feed's endorsements
lead to, and nothing of the project."""
import base64
import binascii
import glob
import hashlib
import json
import os
import re
import tempfile
import time

from ..bounded_files import KIB, read_file, sha256
from ..errors import Refusal
from .channels import channel_fault, feed_file
from .endorsements import endorsement_of
from .feed import DAY, feed_text, signed
from .keys import signing_key, verify
from .verify import verify_signed_again

FEED_BOUND = 64 * KIB  # what the installed copies read of a feed
SUMS = "SHA256SUMS"
SHARE = r"(?:100|[0-9]{1,2})(?:\.[0-9]{1,2})?"  # a percent, to the bucket's granularity of 0.01
RENEW_MOST = 3650


def rollout_share(text):
    """The share of `--rollout PERCENT`, as the feed holds it: a whole
    number where it is one."""
    if not re.fullmatch(SHARE, text) or float(text) > 100:
        raise Refusal('--rollout "%s" is no share: give a percent from 0 to 100 (at most two decimals)' % text)
    share = float(text)
    return int(share) if share == int(share) else share


def release_feed(folder, channel):
    """The path of the feed in the release folder `folder`: the channel's,
    or the one feed it holds."""
    if not os.path.isdir(folder):
        raise Refusal("DIR %s is not a folder" % folder)
    if channel is not None:
        fault = channel_fault(channel)
        if fault:
            raise Refusal('--channel "%s" %s' % (channel, fault))
        path = os.path.join(folder, feed_file(channel))
        if not os.path.isfile(path):
            raise Refusal("%s is not a release folder of the channel %s: it holds no %s" % (
                folder, channel, feed_file(channel)))
        return path
    feeds = sorted(os.path.basename(path) for path in glob.glob(os.path.join(glob.escape(folder), "update*.feed"))
                   if os.path.isfile(path))
    if not feeds:
        raise Refusal("%s is not a release folder: it holds no update.feed (ship writes it with update-key)" % folder)
    if len(feeds) > 1:
        raise Refusal("%s holds the feeds %s: name the channel of the one to sign with --channel NAME" % (
            folder, ", ".join(feeds)))
    return os.path.join(folder, feeds[0])


def read_release_feed(path):
    """The feed file's signature (64 bytes), its signed bytes and their
    fields; a refusal when it is no release's feed."""
    line, _, data = read_file(path, FEED_BOUND, "the feed").partition(b"\n")
    try:
        signature = base64.b64decode(line.strip(), validate=True)
        fields = json.loads(data.decode("utf-8"))
        setup = fields["setup"]
        kinds = [(fields["name"], str), (fields["version"], str), (fields["expires"], int), (setup["file"], str),
                 (setup["size"], int), (setup["sha256"], str)]
        named = all(isinstance(value, kind) for value, kind in kinds)
    except (ValueError, binascii.Error, KeyError, TypeError):
        named = False
    if not named or len(signature) != 64:
        raise Refusal("%s is not a release's feed: it does not hold a signature, a name, a version, an expiry "
                      "and a setup program" % path)
    return signature, data, fields


def check_setup(folder, fields, path):
    """Refuses a feed whose setup program is not in `folder`, as it names it."""
    setup = os.path.join(folder, os.path.basename(fields["setup"]["file"]))
    if not os.path.isfile(setup) or os.path.getsize(setup) != fields["setup"]["size"] or sha256(
            setup) != fields["setup"]["sha256"]:
        raise Refusal("%s is not the release folder of %s: the setup program %s it names is not there as it names "
                      "it" % (folder, path, fields["setup"]["file"]))


def feed_endorsements(fields, path):
    """The Endorsements the feed holds, each checked."""
    held = fields.get("endorsements", [])
    if not isinstance(held, list) or not all(isinstance(entry, dict) and isinstance(entry.get(
            "signature"), str) and isinstance(entry.get("statement"), str) for entry in held):
        raise Refusal("%s is not a release's feed: its endorsements are not a list of signed statements" % path)
    return [endorsement_of(entry["signature"].encode("ascii", "replace"), entry["statement"].encode("utf-8"),
                           "an endorsement of %s" % path, "the feed") for entry in held]


def check_signer(public, key, fields, data, signature, path):
    """Refuses the key `public` (of the file `key`) when it neither signed the
    feed nor is one that the feed's endorsements lead to, from the key that
    signed it (which the feed names as `key` when it holds endorsements);
    gives whether `public` signed it."""
    if verify(public, data, signature):
        return True
    named = fields.get("key")
    endorsed = {endorsement.key for endorsement in feed_endorsements(fields, path)}
    try:
        signer = bytes.fromhex(named) if isinstance(named, str) else None
    except ValueError:
        signer = None
    if signer is None or not verify(signer, data, signature) or public not in endorsed:
        raise Refusal("--update-key %s did not sign %s, and the feed's endorsements lead to no such key: give the "
                      "update key of the release" % (key, path))
    return False


def renewed(fields, public, signer_known, rollout, renew_days, now):
    """The feed's fields with the share, the expiry and the signer's key changed."""
    fields = dict(fields)
    if rollout is not None:
        fields["rollout"] = rollout
    if renew_days is not None:
        fields["expires"] = now + renew_days * DAY
    if not signer_known or "key" in fields:
        fields["key"] = public.hex()
    return fields


def replace_whole(path, data):
    """Writes `data` into `path` through a temporary file beside it, renamed
    over it, so that the file is whole before and after."""
    handle, partial = tempfile.mkstemp(prefix=".feed-", dir=os.path.dirname(path))
    try:
        with os.fdopen(handle, "wb") as file:
            file.write(data)
            file.flush()
            os.fsync(file.fileno())
        os.chmod(partial, os.stat(path).st_mode & 0o777)
        os.replace(partial, path)
    except BaseException:
        if os.path.lexists(partial):
            os.remove(partial)
        raise


def sums_with(folder, name, data):
    """SHA256SUMS of `folder` with the line of `name` given the SHA-256 of
    `data`; None when it lists no such file."""
    path = os.path.join(folder, SUMS)
    if not os.path.isfile(path):
        return None
    lines = read_file(path, 16 << 20, "the list of sums").decode("utf-8", "replace").splitlines(True)
    listed = [at for at, line in enumerate(lines) if line.rstrip("\n").partition("  ")[2] == name]
    for at in listed:
        lines[at] = "%s  %s\n" % (hashlib.sha256(data).hexdigest(), name)
    return "".join(lines).encode("utf-8") if listed else None


def resign_feed(folder, key, rollout=None, renew_days=None, channel=None, now=None):
    """Signs the feed of the release folder `folder` again with the key in
    the file `key`, with the `rollout` share and `renew_days` more days from
    `now`; gives its path and its new fields."""
    now = int(time.time()) if now is None else now
    if renew_days is not None and not 1 <= renew_days <= RENEW_MOST:
        raise Refusal("--renew %d is no number of days a feed is believed: give 1 to %d" % (renew_days, RENEW_MOST))
    public = signing_key(key, "--update-key")
    path = release_feed(folder, channel)
    signature, data, fields = read_release_feed(path)
    check_setup(os.path.dirname(path), fields, path)
    signer_known = check_signer(public, key, fields, data, signature, path)
    if renew_days is None and fields["expires"] <= now:
        raise Refusal("%s expired on %s: sign it again with --renew DAYS as well" % (
            path, time.strftime("%Y-%m-%d", time.gmtime(fields["expires"]))))
    fields = renewed(fields, public, signer_known, rollout, renew_days, now)
    feed = signed(os.path.dirname(path), feed_text(fields), key)
    verify_signed_again(feed, fields, public, now)
    sums = sums_with(os.path.dirname(path), os.path.basename(path), feed)
    replace_whole(path, feed)
    if sums is not None:
        replace_whole(os.path.join(os.path.dirname(path), SUMS), sums)
    return path, fields
