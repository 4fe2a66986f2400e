"""Endorsements: one update key's statement that installed copies may
believe another. An endorsement file is the Ed25519 signature (base64) on
its first line, then the signed statement, a JSON object: the endorsed key
(`key`), the endorsing one (`by`), both as 64 hexadecimal digits, and a
`serial`, higher than every earlier endorsement's. A release puts the
files it is given into its signed feed, where the shipped update module
follows them from the keys it trusts to the key that signed the feed."""
import base64
import binascii
import json
import os
import time

from ..bounded_files import KIB, read_file
from ..errors import Refusal
from .feed import signed
from .keys import is_recovery_key, public_key, verify

KIND = "velmarode-update-endorsement"  # the statement's `type`, so that no other signed text reads as one
FIELDS = {"type", "key", "by", "serial"}
BOUND = 4 * KIB  # an endorsement is some 300 bytes
SERIAL_MOST = 2 ** 53  # what every JSON reader holds exactly


class Endorsement:
    """An endorsement read: the `statement` text signed, its `signature`
    (base64), the endorsed `key` and the endorsing key `by` (32 bytes each),
    its `serial` and the `file` it was read from."""

    def __init__(self, statement, signature, key, by, serial, file):
        self.statement, self.signature, self.key, self.by, self.serial, self.file = (
            statement, signature, key, by, serial, file)

    def in_feed(self):
        """The endorsement as the feed holds it."""
        return {"signature": self.signature, "statement": self.statement}


def statement_bytes(key, by, serial):
    return (json.dumps({"type": KIND, "key": key.hex(), "by": by.hex(), "serial": serial}, indent=2,
                       sort_keys=True) + "\n").encode("utf-8")


def make_endorsement(new, by, path, serial=None):
    """Writes into `path` (which must not exist) the endorsement of the key
    in the file `new` by the key in the file `by`, with `serial` (None: the
    time, in seconds since 1970, so that a later endorsement has a higher
    one); gives the Endorsement."""
    if serial is None:
        serial = int(time.time())
    if not 1 <= serial <= SERIAL_MOST:
        raise Refusal("--serial %d is no serial: give 1 to %d" % (serial, SERIAL_MOST))
    if os.path.lexists(path):
        raise Refusal("%s exists: an endorsement is never overwritten; name another file" % path)
    folder = os.path.dirname(os.path.abspath(path))
    if not os.path.isdir(folder):
        raise Refusal("the folder %s of %s does not exist" % (folder, path))
    endorsed, endorsing = public_key(new, "--endorse"), public_key(by, "--by")
    if is_recovery_key(new):
        raise Refusal("--endorse %s is a recovery key, which signs no feed: endorse an update key that update-key "
                      "made" % new)
    if endorsed == endorsing:
        raise Refusal("--endorse %s and --by %s are the same key: a key endorsing itself says nothing" % (new, by))
    data = statement_bytes(endorsed, endorsing, serial)
    made = signed(folder, data, by)  # the signature's line, then the statement, as a feed is written
    try:
        descriptor = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644)
    except OSError as error:
        raise Refusal("%s cannot be made: %s" % (path, error.strerror or error))
    with os.fdopen(descriptor, "wb") as file:
        file.write(made)
    return Endorsement(data.decode("utf-8"), made.partition(b"\n")[0].decode("ascii"), endorsed, endorsing, serial,
                       path)


def read_endorsement(path, where):
    """The Endorsement in the file `path`, its signature checked with
    openssl; a refusal naming `where` when it is none."""
    line, _, statement = read_file(path, BOUND, "%s: the endorsement" % where).partition(b"\n")
    return endorsement_of(line, statement, path, where)


def endorsement_of(line, statement, source, where):
    """The Endorsement of the signature's `line` and the `statement` (bytes),
    read from `source`; a refusal naming `where` when it is none."""
    try:
        signature = base64.b64decode(line.strip(), validate=True)
        text = statement.decode("utf-8")
        fields = json.loads(text)
        key, by, serial = bytes.fromhex(fields["key"]), bytes.fromhex(fields["by"]), fields["serial"]
        known = isinstance(fields, dict) and set(fields) == FIELDS and fields["type"] == KIND
    except (ValueError, binascii.Error, KeyError, TypeError, AttributeError):
        known = False
    if not known or len(key) != 32 or len(by) != 32 or not isinstance(serial, int) or isinstance(serial, bool):
        raise Refusal("%s: %s is not an endorsement that update-key --endorse wrote" % (where, source))
    if not verify(by, statement, signature):
        raise Refusal("%s: %s is not signed by the key it names: it was changed after update-key --endorse wrote "
                      "it" % (where, source))
    return Endorsement(text, line.strip().decode("ascii"), key, by, serial, source)


# The longest chain of endorsements an installed copy follows.
CHAIN_MOST = 8


def release_chain(update_key, recovery_key, endorsements, where):
    """The serials a release's folder ships, from the Endorsements a release
    is given: that of the endorsement of its `update_key` (0 when there is
    none) and the highest of the `recovery_key`'s (0 when there is none).
    Refuses, naming `where`, endorsements that are not one chain leading to
    the update key, each serial higher than the one before."""
    endorsing = {}
    for endorsement in endorsements:
        if endorsement.key == endorsement.by:
            raise Refusal("%s: %s endorses the key that signed it: a key endorsing itself says nothing" % (
                where, endorsement.file))
        if endorsement.key in endorsing:
            raise Refusal("%s: %s and %s both endorse the key %s; keep the later one" % (
                where, endorsing[endorsement.key].file, endorsement.file, endorsement.key.hex()))
        if recovery_key is not None and endorsement.key == recovery_key:
            raise Refusal("%s: %s endorses the recovery key, which signs no feed" % (where, endorsement.file))
        endorsing[endorsement.key] = endorsement
    chain, current = [], update_key
    while current in endorsing and endorsing[current] not in chain:
        chain.insert(0, endorsing[current])
        current = chain[0].by
    if current in endorsing:
        raise Refusal("%s: the endorsements go round in a loop: %s endorses a key that endorses it in turn" % (
            where, endorsing[current].file))
    left = [endorsement for endorsement in endorsements if endorsement not in chain]
    if left:
        raise Refusal("%s: %s does not lead to the update key %s: each endorsement endorses the key that the next "
                      "one is signed by, and the last one endorses the update key" % (
                          where, left[0].file, update_key.hex()))
    if len(chain) > CHAIN_MOST:
        raise Refusal("%s: the chain of %d endorsements is longer than the %d an installed copy follows" % (
            where, len(chain), CHAIN_MOST))
    for earlier, later in zip(chain, chain[1:]):
        if later.serial <= earlier.serial:
            raise Refusal("%s: %s has the serial %d, not higher than the %d of %s, which comes before it" % (
                where, later.file, later.serial, earlier.serial, earlier.file))
    key_serial = chain[-1].serial if chain else 0
    recovery_serial = max([endorsement.serial for endorsement in chain if endorsement.by == recovery_key] or [0])
    return key_serial, recovery_serial
