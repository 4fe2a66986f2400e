"""Which keys this copy believes a feed from: the key it shipped with, and
any key that a chain of endorsements in the feed leads to from that key or
from the recovery key it shipped with. An endorsement is a statement
signed by one key: the endorsed key, the endorsing one (`by`) and a serial,
each higher than the one before along a chain. An endorsement by the
recovery key with serial N revokes every key endorsed with a lower one:
the copy remembers the highest such serial it has seen (the floor) and
from then on refuses a feed signed by, or through, a revoked key."""
from .ed25519 import ed25519_verify
from .errors import UpdateError
from .feed import signed_feed

KIND = "velmarode-update-endorsement"
FIELDS = {"type", "key", "by", "serial"}
CHAIN_MOST = 8  # a longer chain is refused: no publisher needs one


class Endorsement:
    """An endorsement whose signature is checked: the endorsed `key`, the
    endorsing key `by` (32 bytes each) and its `serial`."""

    def __init__(self, key, by, serial):
        self.key, self.by, self.serial = key, by, serial


def signed_value(data, own):
    """The feed's JSON value and the key that signed it: the key the feed
    names (`key`), which its endorsements must then lead to, or the copy's
    own key; an UpdateError when neither signed it. The named key is tried
    first: a feed that names one was signed with it."""
    named = named_key(unverified(data))
    if named is not None and named != own["key"]:
        try:
            return signed_feed(data, named), named
        except UpdateError:
            pass
    return signed_feed(data, own["key"]), own["key"]


def unverified(data):
    """The JSON value after the signature's line, not yet believed, or None."""
    import json
    try:
        return json.loads(data.partition(b"\n")[2].decode("utf-8"))
    except (ValueError, RecursionError):
        return None


def named_key(value):
    """The 32-byte key that the feed's `key` names, or None."""
    try:
        key = bytes.fromhex(value["key"])
    except (KeyError, TypeError, ValueError):
        return None
    return key if len(key) == 32 else None


def endorsements(value):
    """The feed's endorsements, each checked: its fields, its keys, its
    signature; an UpdateError with the sentence of the first that fails."""
    import base64
    import binascii
    import json
    held = value.get("endorsements", []) if isinstance(value, dict) else []
    if not isinstance(held, list):
        raise UpdateError("The feed's endorsements are not a list.")
    checked = {}
    for entry in held:
        try:
            statement = entry["statement"].encode("utf-8")
            signature = base64.b64decode(entry["signature"], validate=True)
            fields = json.loads(statement.decode("utf-8"))
            unknown = sorted(set(fields) - FIELDS)
        except (KeyError, TypeError, ValueError, AttributeError, binascii.Error, RecursionError):
            raise UpdateError("An endorsement in the feed is not a signed statement.")
        if unknown:
            raise UpdateError("An endorsement in the feed holds %s, which this copy does not know, so it is not "
                              "believed." % ", ".join(str(name) for name in unknown))
        endorsement = endorsement_of(fields)
        if not ed25519_verify(endorsement.by, statement, signature):
            raise UpdateError("An endorsement in the feed is not signed by the key it names: it was changed or "
                              "forged.")
        if endorsement.key in checked:
            raise UpdateError("The feed endorses the key %s twice." % endorsement.key.hex())
        checked[endorsement.key] = endorsement
    return checked


def endorsement_of(fields):
    """The Endorsement of a statement's fields, or an UpdateError."""
    try:
        key, by, serial = bytes.fromhex(fields["key"]), bytes.fromhex(fields["by"]), fields["serial"]
        valid = fields["type"] == KIND and len(key) == 32 and len(by) == 32 and isinstance(
            serial, int) and not isinstance(serial, bool) and serial > 0
    except (KeyError, TypeError, ValueError):
        valid = False
    if not valid:
        raise UpdateError("An endorsement in the feed does not name two keys and a serial.")
    if key == by:
        raise UpdateError("An endorsement in the feed endorses the key that signed it.")
    return Endorsement(key, by, serial)


def chain_to(signer, endorsed, own):
    """The endorsements from one of the copy's own keys (its shipped key or
    its recovery key) to `signer`, first to last, and the key it starts
    from; an UpdateError when there is no such chain."""
    chain, current, seen = [], signer, {signer}
    while current != own["key"] and current != own.get("recovery_key"):
        endorsement = endorsed.get(current)
        if endorsement is None:
            raise UpdateError("The feed is signed with a key that no endorsement leads to from this application's "
                              "own keys.")
        if endorsement.by in seen:
            raise UpdateError("The feed's endorsements go round in a loop.")
        if len(chain) == CHAIN_MOST:
            raise UpdateError("The feed's chain of endorsements is longer than the %d this copy follows." % CHAIN_MOST)
        chain.insert(0, endorsement)
        seen.add(endorsement.by)
        current = endorsement.by
    return chain, current


def believed(data, own, floor):
    """The feed's JSON value once its signature is believed, and the floor
    that believing it gives (see trusted_floor)."""
    value, signer = signed_value(data, own)
    return value, trusted_floor(value, signer, own, floor)


def trusted_floor(value, signer, own, floor):
    """The floor once the feed signed by `signer` is believed: the highest
    serial of the recovery key's endorsements, the shipped one and `floor`;
    an UpdateError when no chain leads from the copy's keys to `signer`, or
    one passes through a revoked key."""
    if own.get("recovery_key") is not None and signer == own["recovery_key"]:
        raise UpdateError("The feed is signed with the recovery key, which endorses keys and signs no feed.")
    endorsed = endorsements(value)
    floor = max([floor, own.get("recovery_serial", 0)] + [endorsement.serial for endorsement in endorsed.values()
                                                           if endorsement.by == own.get("recovery_key")])
    chain, root = chain_to(signer, endorsed, own)
    # The recovery key is never revoked: a chain from it counts from its first endorsement.
    serials = ([] if root == own.get("recovery_key") else [own.get("key_serial", 0)]) + [link.serial for link in chain]
    for earlier, later in zip(serials, serials[1:]):
        if later <= earlier:
            raise UpdateError("The feed's endorsements are out of order: the serial %d follows %d." % (later, earlier))
    if serials and serials[0] < floor:
        raise UpdateError("The feed is signed by or through a key that the recovery key revoked: its serial %d is "
                          "lower than %d." % (serials[0], floor))
    return floor
