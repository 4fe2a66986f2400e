"""The time a release's outputs carry, its signatures' and its update
feed's: SOURCE_DATE_EPOCH, else the project's commit time, else the kit's
source date; and the refusal of a feed that would be believed from a time
to come."""
import os
import subprocess
import time

from ..errors import Refusal
from ..signing.options import environment_without_password
from ..source_date import source_date
from ..update.feed import DAY


class ReleaseTime:
    """`stamp`, the outputs' time (None: not known); `now`, this machine's
    clock as the release starts; `feed`, the update feed's time (the
    stamp, else now)."""

    def __init__(self, stamp, now):
        self.stamp, self.now = stamp, now
        self.feed = stamp if stamp is not None else now


def project_date(project):
    """SOURCE_DATE_EPOCH, else the commit time of the project when Git tracks
    its pyproject.toml, else the kit's source date."""
    if os.environ.get("SOURCE_DATE_EPOCH"):
        return source_date()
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
    return source_date()



def release_time(project, updates):
    """The ReleaseTime of the project, its stamp set as SOURCE_DATE_EPOCH
    for every step; with `updates`, refused when the feed would be believed
    from more than a day after this machine's clock."""
    stamp = project_date(project)
    if stamp is not None:
        os.environ["SOURCE_DATE_EPOCH"] = str(stamp)  # for every step, and the archive made here
    times = ReleaseTime(stamp, int(time.time()))
    if updates and times.feed > times.now + DAY:
        # Its feed would be believed from a time to come, past what update-valid-days allows.
        raise Refusal("SOURCE_DATE_EPOCH (or the commit time) %s is more than a day after this machine's clock (%s): "
                      "the update feed would be published in the future; make the release with the right time" % (
                          time.strftime("%Y-%m-%d", time.gmtime(times.feed)), time.strftime("%Y-%m-%d", time.gmtime(
                              times.now))))
    return times
