"""Channels: a release's feed is update.feed on the stable channel and
update-NAME.feed on another (a beta). A copy checks its channel's feed and
the stable one, and is offered the newer release of the two; its channel
is the one its user last chose with check(channel=...), else the one it
shipped on, which it then remembers, so that a beta copy that updates to a
stable release stays on beta until it is moved."""
import re

from .errors import OlderRelease, UpdateError
from .state import remember, remembered

STABLE = "stable"
CHANNEL = "[a-z][a-z0-9-]{0,31}"


def is_channel(name):
    return isinstance(name, str) and re.fullmatch(CHANNEL, name) is not None


def feed_file(channel):
    """The feed's file name of the channel."""
    return "update.feed" if channel == STABLE else "update-%s.feed" % channel


def chosen(own, given):
    """The channel this copy checks: `given` (remembered from now on), the
    one remembered, else the one it shipped on."""
    name = own["name"]
    if given is not None:
        if not is_channel(given):
            raise UpdateError("%r is no channel's name: a channel's name is lower-case letters, digits and "
                              "hyphens, beginning with a letter." % (given,))
        if remembered(name).get("channel") != given:
            remember(name, channel=given)
        return given
    kept = remembered(name).get("channel")
    if is_channel(kept):
        return kept
    if own["channel"] != STABLE:
        remember(name, channel=own["channel"])
    return own["channel"]


def checked(own, given, timeout):
    """The newest release offered to this copy by its channel's feed and the
    stable one, or None; for one feed, its UpdateError as it is."""
    channel = chosen(own, given)
    results = []
    for each in [channel] + ([STABLE] if channel != STABLE else []):
        try:
            results.append(offered(own, each, timeout))
        except UpdateError as error:
            results.append(error)
    return newest(results)


def offered(own, channel, timeout):
    """The Update the channel's feed offers this copy, or None: believed,
    of this channel, and offered to this copy's rollout bucket. A higher
    serial of the recovery key that it holds is remembered."""
    import time
    from .download import fetch
    from .feed import FEED_BOUND, offer
    from .rollout import offered_here
    from .trust import believed
    url = own["download_url"] + feed_file(channel)
    data = fetch(url, FEED_BOUND, timeout, "update feed")
    floor = remembered_floor(own)
    value, learned = believed(data, own, floor)
    if learned > floor:
        remember(own["name"], serial=learned)
    named = value.get("channel", STABLE) if isinstance(value, dict) else STABLE
    if named != channel:
        raise UpdateError("The feed %s is for the channel %s, not for %s." % (url, named, channel))
    update = offer(value, own, time.time())
    return update if update is None or offered_here(value, own["name"]) else None


def remembered_floor(own):
    """The highest serial of the recovery key this copy has seen, or shipped with."""
    kept = remembered(own["name"]).get("serial", 0)
    valid = isinstance(kept, int) and not isinstance(kept, bool)
    return max(own["recovery_serial"], kept if valid else 0)


def newest(results):
    """The newest Update among the feeds' `results` (each an Update, None or
    an UpdateError): with one feed, its result or its error; with more,
    None when none offers one but one has none newer, else the first
    feed's error."""
    from .versions import version_key
    if len(results) == 1:
        if isinstance(results[0], UpdateError):
            raise results[0]
        return results[0]
    updates = [result for result in results if result is not None and not isinstance(result, UpdateError)]
    if updates:
        return max(updates, key=lambda update: version_key(update.version))
    if any(result is None or isinstance(result, OlderRelease) for result in results):
        return None
    raise results[0]
