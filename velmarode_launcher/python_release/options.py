"""The options of the commands that take an interpreter by its version, and
what they resolve to: the path of a verified archive in the cache."""
from .fetch import Releases
from .version import is_release


def add_release_options(parser):
    """--python-sha256, --tkinter-sha256, and add_offline_options()'s."""
    parser.add_argument("--python-sha256", metavar="HEX",
                        help="with --python X.Y.Z: the SHA-256 that the embeddable distribution must have; the "
                             "manifest need not be read then (default: the manifest's)")
    parser.add_argument("--tkinter-sha256", metavar="HEX",
                        help="with --tkinter X.Y.Z: the SHA-256 that the release's full runtime must have (default: "
                             "the manifest's)")
    add_offline_options(parser)


def add_offline_options(parser):
    """--python-mirror, --offline and --cache."""
    parser.add_argument("--python-mirror", metavar="URL|DIR",
                        help="the folder that releases are taken from instead of python.org's /ftp/python/: an "
                             "HTTPS URL or a local folder with the same layout (default: python.org's)")
    parser.add_argument("--offline", action="store_true",
                        help="opens no connection: the archives come from the cache (and a --python-mirror folder) "
                             "alone (default: the feed is read when the cache lacks an archive)")
    parser.add_argument("--cache", metavar="DIR",
                        help="the cache of downloaded archives (default: VELMARODE_CACHE, else "
                             "$XDG_CACHE_HOME/velmarode-launcher, else ~/.cache/velmarode-launcher)")


def pins_fault(python, tkinter, python_sha256, tkinter_sha256):
    """The usage error of a pin given without a version to pin, or None."""
    for pin, value, option in ((python_sha256, python, "--python"), (tkinter_sha256, tkinter, "--tkinter")):
        if pin and not is_release(value):
            return "%s-sha256 goes with %s X.Y.Z, a release by its version" % (option, option)
    return None


def resolve(python, tkinter, python_sha256=None, tkinter_sha256=None, mirror=None, offline=False, cache=None,
            prefix="bundle"):
    """The interpreter's and tkinter's sources as paths: each given as a
    release X.Y.Z is the verified archive of the cache (downloaded when it is
    not there); a path is given as it is. Gives (python, tkinter, the Origin
    of each release's archive)."""
    wanted = [(part, value, pin) for part, value, pin in (
        ("python", python, python_sha256), ("tkinter", tkinter, tkinter_sha256)) if is_release(value)]
    if not wanted:
        return python, tkinter, []
    releases = Releases(mirror, offline, cache, prefix)
    origins = {part: releases.archive(value, part, pin) for part, value, pin in wanted}
    return (origins["python"].path if "python" in origins else python,
            origins["tkinter"].path if "tkinter" in origins else tkinter, list(origins.values()))
