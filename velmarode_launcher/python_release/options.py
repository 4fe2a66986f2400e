"""The options of the commands that take an interpreter by its version, and
what they resolve to: the path of a verified archive in the cache, or of
a file of the user's, verified by its pin when one is given."""
import os

from ..errors import Refusal
from .cache import file_sha256
from .fetch import PIN_NAMES, Origin, Releases
from .version import is_release, pin_fault


def add_release_options(parser):
    """--python-sha256, --tkinter-sha256, and add_offline_options()'s."""
    parser.add_argument("--python-sha256", metavar="HEX",
                        help="the SHA-256 that the embeddable distribution must have, of --python X.Y.Z (the "
                             "manifest need not be read then) or of a --python file (default: the manifest's; a "
                             "file unpinned)")
    parser.add_argument("--tkinter-sha256", metavar="HEX",
                        help="the SHA-256 that the release's full runtime must have, of --tkinter X.Y.Z or of a "
                             "--tkinter file (default: the manifest's; a file unpinned)")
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
    """The usage error of a pin given without a release or a file to pin, or None."""
    for pin, value, option in ((python_sha256, python, "--python"), (tkinter_sha256, tkinter, "--tkinter")):
        if pin and not is_release(value) and (not value or os.path.isdir(value)):
            return "%s-sha256 pins %s X.Y.Z, a release by its version, or a file; %s" % (
                option, option, "%s is a folder" % value if value else "%s is not given" % option)
    return None


def pinned_file(path, part, pin):
    """The Origin of the file `path` pinned to the SHA-256 `pin`, refused
    when its bytes do not match."""
    if pin_fault(pin):
        raise Refusal("%s %s" % (PIN_NAMES[part], pin_fault(pin)))
    if not os.path.isfile(path):
        raise Refusal("%s pins a file, and %s is %s" % (PIN_NAMES[part], path, "a folder" if os.path.isdir(path) else
                                                        "not there"))
    sha256 = file_sha256(path)
    if sha256 != pin.lower():
        raise Refusal("%s does not match: its SHA-256 is %s, and the pin %s gives %s" % (
            path, sha256, PIN_NAMES[part], pin.lower()))
    return Origin(None, part, path, sha256, path)


def resolve(python, tkinter, python_sha256=None, tkinter_sha256=None, mirror=None, offline=False, cache=None,
            prefix="bundle"):
    """The interpreter's and tkinter's sources as paths: each given as a
    release X.Y.Z is the verified archive of the cache (downloaded when it is
    not there); a path is given as it is, checked against its pin when it
    has one. Gives (python, tkinter, the Origin of each release's archive
    and of each pinned file)."""
    given = (("python", python, python_sha256), ("tkinter", tkinter, tkinter_sha256))
    origins = {part: pinned_file(value, part, pin) for part, value, pin in given if pin and not is_release(value)}
    wanted = [(part, value, pin) for part, value, pin in given if is_release(value)]
    if wanted:
        releases = Releases(mirror, offline, cache, prefix)
        origins.update({part: releases.archive(value, part, pin) for part, value, pin in wanted})
    return (origins["python"].path if "python" in origins else python,
            origins["tkinter"].path if "tkinter" in origins else tkinter,
            [origins[part] for part in ("python", "tkinter") if part in origins])
