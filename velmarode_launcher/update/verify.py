"""The release's feed read back as the installed application will read it:
by the update module of the folder the release ships, with that folder's
settings, so that a feed the application would refuse is never published."""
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
        module.read_feed(data, module.settings(), now)
    except module.UpdateError as error:
        raise Refusal("the update module of %s would refuse this release's feed: %s" % (folder, error))
