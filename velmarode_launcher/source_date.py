"""What the kit knows of its own sources: its version, and the commit and
commit time it was made from. An installed kit reads them from the record
that scripts/wheel packs beside it; a checkout of the repository asks Git,
and an export (git archive) reads scripts/source-commit, which git archive
fills in. Reproducible outputs carry SOURCE_DATE_EPOCH when set, else that
commit time."""
import os
import re
import subprocess

from . import __version__
from .errors import Refusal

HERE = os.path.dirname(os.path.abspath(__file__))
# 2107-12-31 23:59:58, the latest time a zip entry holds (its DOS date counts
# years from 1980 in 7 bits and seconds in twos); the MSI's times reach further.
LATEST = 4354819198
# The record the wheel carries: "COMMIT TIME", as scripts/source-commit.
PACKED_RECORD = os.path.join(HERE, "source-commit")
# The repository's own record, beside the package in a checkout or an export.
CHECKOUT_RECORD = os.path.join(os.path.dirname(HERE), "scripts", "source-commit")
DISTRIBUTION = "velmarode-launcher"
COMMIT = re.compile(r"[0-9a-f]{40}\Z")


def record_fields(path):
    """(commit, time) from a "COMMIT TIME" record, each None when it does not say."""
    try:
        with open(path, encoding="utf-8") as file:
            fields = file.read().split()
    except OSError:
        return None, None
    commit = fields[0] if fields and COMMIT.match(fields[0]) else None
    stamp = int(fields[1]) if len(fields) == 2 and fields[1].isascii() and fields[1].isdigit() else None
    return commit, stamp


def checkout_commit(root):
    """(commit, time) of HEAD when `root` is the top of a Git work tree,
    else None: a copy of the sources inside another repository is not that
    repository's commit."""
    try:
        top = subprocess.run(["git", "-C", root, "rev-parse", "--show-toplevel"], capture_output=True, text=True)
        if top.returncode != 0 or os.path.realpath(top.stdout.strip()) != os.path.realpath(root):
            return None
        head = subprocess.run(["git", "-C", root, "log", "-1", "--format=%H %ct"], capture_output=True, text=True)
    except OSError:
        return None  # no Git on this machine
    fields = head.stdout.split()
    if head.returncode == 0 and len(fields) == 2 and COMMIT.match(fields[0]) and fields[1].isdigit():
        return fields[0], int(fields[1])
    return None


def source_record():
    """(commit, commit time in seconds since 1970) of the kit's sources,
    each None when nothing says. Git is asked only in the repository's own
    checkout, never for a package installed or copied inside someone
    else's."""
    if os.path.isfile(PACKED_RECORD):
        return record_fields(PACKED_RECORD)
    if not os.path.isfile(CHECKOUT_RECORD):
        return None, None
    return checkout_commit(os.path.dirname(HERE)) or record_fields(CHECKOUT_RECORD)


def kit_version():
    """The kit's version: the installed distribution's, when this package is
    the one it installed, else the package's own."""
    import importlib.metadata  # here: 20 ms and more at each start, and only --version and a bill ask

    try:
        distribution = importlib.metadata.distribution(DISTRIBUTION)
        installed = os.path.realpath(distribution.locate_file(os.path.join("velmarode_launcher", "__init__.py")))
        if installed == os.path.realpath(os.path.join(HERE, "__init__.py")):
            return distribution.version
    except importlib.metadata.PackageNotFoundError:
        pass
    return __version__


def source_date():
    """Seconds since 1970, or None when neither is known; a SOURCE_DATE_EPOCH
    that is not a number is refused."""
    given = os.environ.get("SOURCE_DATE_EPOCH")
    if given:
        if not (given.isascii() and given.isdigit()):
            raise Refusal("SOURCE_DATE_EPOCH %s is not a number of seconds" % given)
        if len(given) > len(str(LATEST)) or int(given) > LATEST:
            raise Refusal("SOURCE_DATE_EPOCH %s is after 2107-12-31, the last day a zip archive's times hold (is it "
                          "in milliseconds? it counts seconds since 1970)" % given)
        return int(given)
    return source_record()[1]
