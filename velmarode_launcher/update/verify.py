"""The release's feed read back as the installed application will read it:
by the update module of the folder the release ships, with that folder's
settings, so that a feed the application would refuse is never published;
and its chain of endorsements followed as a copy of an earlier release
follows it, from the key where it starts."""
from ..bundle.updater import shipped_module
from ..errors import Refusal


def verify_feed(folder, feed, now):
    """Refuses, with the module's sentence, the feed file `feed` when the
    update module in the shipped `folder` would not believe it at the time
    `now` (seconds since 1970)."""
    module = shipped_module(folder)
    with open(feed, "rb") as file:
        data = file.read()
    try:
        own = module.settings()
        module.read_feed(data, own, now)
        follow_chain(module, data, own)
    except module.UpdateError as error:
        raise Refusal("the update module of %s would refuse this release's feed: %s" % (folder, error))


def verify_signed_again(data, fields, public, now):
    """Refuses, with the kit's update module's sentence, the feed `data`
    (of the fields `fields`) signed again with the key `public`, when an
    installed copy would not believe it at the time `now`."""
    module = shipped_module()
    own = {"name": fields["name"], "version": fields["version"], "download_url": "https://", "key": public,
           "channel": fields.get("channel", "stable"), "recovery_key": None, "key_serial": 0, "recovery_serial": 0}
    try:
        module.read_feed(data, own, now)
        follow_chain(module, data, own)
    except module.UpdateError as error:
        raise Refusal("an installed copy would refuse the feed signed again: %s" % error)


def follow_chain(module, data, own):
    """Follows the feed's endorsements to the key that signed it from the
    key where they start, as a copy that trusts that key alone (and the
    recovery key) would; the module's UpdateError where it would not."""
    value, signer = module.signed_value(data, own)
    endorsed = module.endorsements(value)
    start = signer
    for _ in range(len(endorsed)):
        if start not in endorsed:
            break
        start = endorsed[start].by
    if start != signer:
        module.trusted_floor(value, signer, {"key": start, "recovery_key": own["recovery_key"]}, 0)
