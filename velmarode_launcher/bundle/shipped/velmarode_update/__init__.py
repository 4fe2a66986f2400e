"""Finds, verifies and installs the application's next release, from the
feed that the release signs. The application imports it; nothing else does.

    import velmarode_update
    update = velmarode_update.check()   # the newer release, or None
    if update and update.installable is True and user_agrees(update.version):
        update.install(progress)        # progress(done, total) as it downloads
        end_the_application()           # the setup program waits for that

check() fetches update.feed from the release's HTTPS folder (the
signature's line, then the signed bytes, in one file, so that no upload or
cache ever pairs a feed with another's signature), and, on a channel other
than stable, that channel's feed too; it believes a feed only when its
Ed25519 signature matches the key this folder carries, or one that the
feed's endorsements lead to from it or from the recovery key, no revoked
key among them, it names this application, it has not expired, and its
version is not older than the running one; a staged rollout offers it
only to the copies whose bucket is under its share; each fetch ends
within its timeout, however slowly the server sends. Update.installable is True when install() can install it
here, else the sentence install() would raise (a copy installed by the MSI
is updated the way it was installed). install() downloads the setup
program into %LOCALAPPDATA%\\NAME\\updates, checks its size and SHA-256
against the feed, starts it and returns: the setup program waits for this
process to end, so the application must then end itself; it installs and
starts the new release. Where the feed offers a delta from the running
version, install() downloads it instead, builds the new folder beside the
installed one and checks it, and a copy of the interpreter outside the
folder swaps the two once the application has ended (applying.py,
swap.py). `version` is the running release's version. Anything that fails
raises UpdateError with one plain sentence.

Standard library only, Python 3.7 or newer, in parts by what they do:
ed25519.py verifies the feed's signature (written from RFC 8032),
versions.py orders versions as PEP 440 orders release segments, pre-,
post- and development releases, feed.py reads the feed, trust.py follows
its endorsements, channels.py checks a channel's feeds, rollout.py draws
the copy's bucket, state.py keeps what the copy remembers, download.py
fetches, offered.py is the Update, installation.py judges this copy's
installation and starts the setup program. Importing the package costs one
small file: each part is imported when one of its names is first asked for,
and what check() needs is imported, compiled and computed when it runs.
"""
from .errors import OlderRelease, UpdateError  # noqa: F401  (the package's own names)

# Where each of the package's names lives, imported when first asked for,
# so that importing the package costs one small file.
PARTS = {
    "download": ["BLOCK", "Counted", "fetch", "read_blocks"],
    "ed25519": ["ed25519_verify"],
    "feed": ["FEED", "FEED_BOUND", "DEVICES", "SETUP_NAME", "is_setup_name", "offer", "read_feed", "signed_feed"],
    "folder_settings": ["SETTINGS", "settings"],
    "installation": ["APPMODEL_ERROR_NO_PACKAGE", "UNINSTALLER", "install_fault", "installed_folder", "packaged",
                     "start_setup"],
    "offered": ["Delta", "Update"],
    "versions": ["PRE_RANK", "VERSION", "version_key"],
    "applying": [], "delta_file": [], "swap": [],
    "trust": ["CHAIN_MOST", "believed", "chain_to", "endorsements", "signed_value", "trusted_floor"],
    "channels": ["STABLE", "feed_file", "is_channel"],
    "rollout": ["BUCKETS", "bucket", "offered_here"],
    "state": ["STATE", "remember", "remembered", "updates_folder"],
}
LIVES_IN = {name: part for part, names in PARTS.items() for name in names}


def __getattr__(name):
    """The package's names, from the part each lives in, and its `version`:
    the running release's, read from its settings when first asked."""
    import importlib
    if name == "version":
        value = __getattr__("settings")()["version"]
    elif name in LIVES_IN:
        value = getattr(importlib.import_module("." + LIVES_IN[name], __name__), name)
    elif name in PARTS:
        value = importlib.import_module("." + name, __name__)
    else:
        raise AttributeError("module %r has no attribute %r" % (__name__, name))
    globals()[name] = value
    return value


def __dir__():
    return sorted(set(globals()) | set(LIVES_IN) | {"version"})


def check(timeout=15, channel=None):
    """The newest release that the signed feeds of this copy's channel and
    the stable one offer it, or None. `channel` moves this copy to that
    channel ("stable", or another such as "beta"), remembered for later
    checks. Raises UpdateError when no feed can be fetched within `timeout`
    seconds (each) or believed."""
    from .channels import checked
    from .folder_settings import settings
    from .installation import mend_update
    mend_update()  # what an update by delta that was stopped left
    return checked(settings(), channel, timeout)
