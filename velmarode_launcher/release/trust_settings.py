"""The settings of a release's keys over years and its channel, in
[tool.velmarode-launcher]: update-recovery-key, the recovery key's public
key that the folder ships beside the update key's; update-endorsements,
the endorsement files put into the signed feed; and update-channel (or
--channel), the feed the release is published in."""
import os

from ..bundle.updater import UpdateSettings
from ..errors import Refusal
from ..update.channels import STABLE, channel_fault, feed_file
from ..update.endorsements import read_endorsement, release_chain
from .update_settings import TABLE

OWN_KEYS = ("update-channel", "update-recovery-key", "update-endorsements")


class UpdateTrust:
    """A release's `channel` and its `feed` file's name, the
    `recovery_key` (32 bytes, or None), the `endorsements` (Endorsements)
    and the serials its folder ships: that of its update key's endorsement
    (`key_serial`) and the highest of the recovery key's (`recovery_serial`)."""

    def __init__(self, channel, recovery_key=None, endorsements=(), key_serial=0, recovery_serial=0):
        self.channel, self.feed = channel, feed_file(channel)
        self.recovery_key, self.endorsements = recovery_key, list(endorsements)
        self.key_serial, self.recovery_serial = key_serial, recovery_serial

    def feed_fields(self, public_key):
        """What the release's feed holds of them, beside its release: nothing
        for a stable feed without endorsements, as feeds have always been."""
        fields = {} if self.channel == STABLE else {"channel": self.channel}
        if self.endorsements:
            fields.update(key=public_key.hex(), endorsements=[endorsement.in_feed() for endorsement in
                                                               self.endorsements])
        return fields


def trust_settings(path, project, tool, public_key, given_channel=None):
    """The UpdateTrust of the settings `tool` of the pyproject.toml `path`
    (in the folder `project`), and --channel `given_channel`; `public_key`
    is the update key's (None: no updates, and none of them may be given)."""
    where = "%s: [%s]" % (path, TABLE)
    given = [key for key in OWN_KEYS if key in tool] + (["--channel"] if given_channel is not None else [])
    if public_key is None:
        if given:
            raise Refusal("%s%s goes with update-key, which is not given" % (
                "" if given[0].startswith("--") else where + " ", given[0]))
        return None
    channel = given_channel if given_channel is not None else tool.get("update-channel", STABLE)
    fault = channel_fault(channel)
    if fault:  # the file's value is checked with its declaration
        raise Refusal('--channel "%s" %s' % (channel, fault))
    recovery = bytes.fromhex(tool["update-recovery-key"]) if "update-recovery-key" in tool else None
    if recovery == public_key:
        raise Refusal("%s update-recovery-key is the update key's own public key: the recovery key is another, "
                      "kept offline, and signs no feed (make it with update-key --recovery FILE)" % where)
    named = tool.get("update-endorsements", [])
    endorsements = [read_endorsement(os.path.join(project, file), "%s update-endorsements" % where)
                    for file in named]
    key_serial, recovery_serial = release_chain(public_key, recovery, endorsements, "%s update-endorsements" % where)
    return UpdateTrust(channel, recovery, endorsements, key_serial, recovery_serial)


def folder_update_settings(settings):
    """The UpdateSettings the release's folder ships, or None without updates."""
    if not settings.update_key:
        return None
    trust = settings.update_trust
    return UpdateSettings(settings.name, settings.version, settings.download_url, settings.update_public_key,
                          trust.channel, trust.recovery_key, trust.key_serial, trust.recovery_serial)
