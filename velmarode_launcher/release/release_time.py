"""The time a release's outputs carry, its signatures' and its update
feed's: SOURCE_DATE_EPOCH, else the project's commit time when Git tracks
it, else the newest modification time of the project's files (so that a
rebuild of unchanged files keeps its bytes), else the kit's source date;
and the refusal of a feed that would be believed from a time to come, or
that would expire soon after it is published."""
import os
import subprocess
import time

from ..errors import Refusal
from ..signing.options import environment_without_password
from ..source_date import source_date
from ..update.feed import DAY
from .update_settings import UPDATE_VALID_DAYS_MOST

# A feed whose time would leave it fewer days than these from this
# machine's clock (or, believed for fewer days, half of them) is refused.
LEAST_DAYS_LEFT = 30


class ReleaseTime:
    """`stamp`, the outputs' time (None: not known); `source`, where it
    comes from, as a release says it; `given`, whether SOURCE_DATE_EPOCH
    gave it; `now`, this machine's clock as the release starts; `feed`, the
    update feed's time (the stamp, else now)."""

    def __init__(self, stamp, source, given, now):
        self.stamp, self.source, self.given, self.now = stamp, source, given, now
        self.feed = stamp if stamp is not None else now

    def line(self):
        """The line saying which time the release uses and where it comes from."""
        if self.stamp is None:
            return "its time: none is known (%s): set SOURCE_DATE_EPOCH" % self.source
        return "its time: %s UTC, %s%s" % (time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime(self.stamp)), self.source,
                                           "" if self.given else " (SOURCE_DATE_EPOCH gives another)")


def commit_time(project):
    """The time of the project's last commit when Git tracks its
    pyproject.toml, else None."""
    environment = environment_without_password()
    try:
        tracked = subprocess.run(["git", "-C", project, "ls-files", "--error-unmatch", "pyproject.toml"],
                                 capture_output=True, env=environment)
        if tracked.returncode == 0:
            commit = subprocess.run(["git", "-C", project, "log", "-1", "--format=%ct"], capture_output=True,
                                    text=True, env=environment)
            if commit.returncode == 0 and commit.stdout.strip().isdigit():
                return int(commit.stdout)
    except OSError:
        pass  # no Git on this machine
    return None


def newest_file(project, out):
    """(modification time, path relative to the project) of the project's
    newest file, or None when it holds none: links are not followed, and
    the output folder `out` and the default one dist/, hidden files and
    folders and Python's caches, which a release or a run writes, are left
    out."""
    newest = None
    skipped = {os.path.realpath(out), os.path.realpath(os.path.join(project, "dist"))}
    for folder, folders, names in os.walk(project):
        folders[:] = sorted(name for name in folders if not name.startswith(".") and name != "__pycache__" and
                            os.path.realpath(os.path.join(folder, name)) not in skipped)
        for name in names:
            if name.startswith(".") or name.endswith(".pyc"):
                continue
            path = os.path.join(folder, name)
            try:
                modified = int(os.lstat(path).st_mtime)
            except OSError:
                continue  # gone meanwhile
            if newest is None or modified > newest[0]:
                newest = (modified, os.path.relpath(path, project))
    return newest


def project_time(project, out):
    """(the release's time or None, where it comes from, whether
    SOURCE_DATE_EPOCH gave it)."""
    if os.environ.get("SOURCE_DATE_EPOCH"):
        return source_date(), "from SOURCE_DATE_EPOCH", True
    committed = commit_time(project)
    if committed is not None:
        return committed, "the time of the project's last commit", False
    newest = newest_file(project, out)
    if newest is not None:
        return newest[0], "the newest modification time of the project's files, %s's" % newest[1], False
    return source_date(), "the kit's own source date, as the project holds no file to take one from", False


def feed_expiry(times, valid_days):
    """When the update feed stops being believed: its days from its time,
    and no longer than the most days from this machine's clock either."""
    return min(times.feed + valid_days * DAY, times.now + UPDATE_VALID_DAYS_MOST * DAY)


def release_time(project, out, valid_days=None):
    """The ReleaseTime of the project (whose outputs go into `out`), its
    stamp set as SOURCE_DATE_EPOCH for every step. With updates
    (`valid_days`, the days its feed is believed), refused when the feed
    would be believed from more than a day after this machine's clock, or,
    its time not given in SOURCE_DATE_EPOCH, when it would expire within
    LEAST_DAYS_LEFT days of the clock."""
    stamp, source, given = project_time(project, out)
    if stamp is not None:
        os.environ["SOURCE_DATE_EPOCH"] = str(stamp)  # for every step, and the archive made here
    times = ReleaseTime(stamp, source, given, int(time.time()))
    if valid_days is None:
        return times
    day = lambda seconds: time.strftime("%Y-%m-%d", time.gmtime(seconds))  # noqa: E731
    if times.feed > times.now + DAY:
        # Its feed would be believed from a time to come, past what update-valid-days allows.
        if given or "commit" in source:
            raise Refusal("SOURCE_DATE_EPOCH (or the commit time) %s is more than a day after this machine's clock "
                          "(%s): the update feed would be published in the future; make the release with the right "
                          "time" % (day(times.feed), day(times.now)))
        raise Refusal("the release's time %s, %s, is more than a day after this machine's clock (%s): the update feed "
                      "would be published in the future; give the right time in SOURCE_DATE_EPOCH" % (
                          day(times.feed), source, day(times.now)))
    least = min(LEAST_DAYS_LEFT * DAY, valid_days * DAY // 2)
    expires = feed_expiry(times, valid_days)
    if not given and expires - times.now < least:
        # A rebuild of an old release at its own SOURCE_DATE_EPOCH is warned of instead, when the feed is made.
        raise Refusal("the update feed would expire on %s, within %d days of this machine's clock (%s), as the "
                      "release's time is %s, %s: give the time to publish it at in SOURCE_DATE_EPOCH, such as "
                      "SOURCE_DATE_EPOCH=$(date +%%s)" % (day(expires), least // DAY, day(times.now),
                                                          day(times.feed), source))
    return times
