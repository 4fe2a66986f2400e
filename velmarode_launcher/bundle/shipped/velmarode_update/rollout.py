"""Staged rollouts: a feed's `rollout` share (a percent, 100 when it names
none) offers its release to the copies whose bucket is under it. Each copy
draws its bucket once, at random, from 0 to BUCKETS - 1, and keeps it in
its updates folder, so that the same copies are offered a release at
every check and a higher share only adds copies."""
from .errors import UpdateError
from .state import remember, remembered

BUCKETS = 10000  # a share's granularity is 0.01 %


def share(value):
    """The feed's rollout share, checked."""
    given = value.get("rollout", 100)
    if isinstance(given, bool) or not isinstance(given, (int, float)) or not 0 <= given <= 100:
        raise UpdateError("The feed's rollout share is not a percent from 0 to 100.")
    return given


def bucket(name):
    """This copy's bucket: the one it keeps, or one drawn now and kept."""
    kept = remembered(name).get("bucket")
    if isinstance(kept, int) and not isinstance(kept, bool) and 0 <= kept < BUCKETS:
        return kept
    import secrets
    drawn = secrets.randbelow(BUCKETS)
    remember(name, bucket=drawn)
    return drawn


def offered_here(value, name):
    """Whether the release of the feed's `value` is offered to this copy of
    the application `name`: its share is 100, or its bucket is under it."""
    given = share(value)
    return given >= 100 or bucket(name) < round(given * BUCKETS / 100)
