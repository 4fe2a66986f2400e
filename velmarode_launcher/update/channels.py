"""A release's channel: `stable`, whose feed is update.feed, which every
installed copy checks, or another (a beta), whose feed update-NAME.feed
the copies of that channel check as well."""
import re

STABLE = "stable"
CHANNEL = "[a-z][a-z0-9-]{0,31}"  # a part of a file name and a URL, alike on every system


def channel_fault(name):
    """Why `name` cannot be a channel's name, or None."""
    if not isinstance(name, str) or not re.fullmatch(CHANNEL, name):
        return "is no channel's name: give lower-case letters, digits and hyphens, beginning with a letter"
    return None


def feed_file(channel):
    """The feed's file name of the channel."""
    return "update.feed" if channel == STABLE else "update-%s.feed" % channel
