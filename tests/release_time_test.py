"""The release's time, in process: SOURCE_DATE_EPOCH, else the project's
commit time, else the newest modification time of the project's files
(what a release or a run writes left out), said on one line; and an update
feed refused when that time would have it expire soon."""
import os
import subprocess
import time

import pytest

from velmarode_launcher.errors import Refusal
from velmarode_launcher.release.release_time import release_time
from velmarode_launcher.source_date import source_date

DAY = 24 * 60 * 60
NOW = int(time.time())


def touched(folder, files):
    """`files` ({relative path: seconds before now}) written below `folder`."""
    for relative, age in files.items():
        path = os.path.join(folder, *relative.split("/"))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as file:
            file.write("x\n")
        os.utime(path, (NOW - age, NOW - age))
    return folder


@pytest.fixture
def no_epoch(monkeypatch):
    monkeypatch.delenv("SOURCE_DATE_EPOCH", raising=False)


@pytest.mark.parametrize("files, newest", [
    ({"pyproject.toml": 9 * DAY, "Apps/Velmarode/main.py": 3 * DAY}, "Apps/Velmarode/main.py"),
    # What a release writes, hidden files and folders and Python's caches are no file of the project's.
    ({"pyproject.toml": 9 * DAY, "Apps/main.py": 5 * DAY, "dist/notes.exe": 0, "dist/.ship-1/x": 0, ".venv/a": 0,
      ".notes.swp": 0, "Apps/__pycache__/main.cpython-312.pyc": 0, "Apps/main.pyc": 0}, "Apps/main.py"),
])
def test_outside_git_the_time_is_the_newest_file_s(tmp_path, no_epoch, files, newest):
    project = touched(str(tmp_path), files)
    times = release_time(project, os.path.join(project, "dist"))
    assert times.stamp == NOW - files[newest] and os.environ["SOURCE_DATE_EPOCH"] == str(times.stamp)
    assert times.line() == "its time: %s UTC, the newest modification time of the project's files, %s's " \
        "(SOURCE_DATE_EPOCH gives another)" % (time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime(times.stamp)), newest)


def test_a_given_time_and_a_commit_time_come_first(tmp_path, monkeypatch, no_epoch):
    project = touched(str(tmp_path), {"pyproject.toml": 0})
    committed = dict(os.environ, GIT_AUTHOR_DATE="@1700000000 +0000", GIT_COMMITTER_DATE="@1700000000 +0000")
    for command in (["init", "-q"], ["add", "."], ["-c", "user.name=Test", "-c", "user.email=test@example.invalid",
                                                    "commit", "-q", "-m", "project"]):
        subprocess.run(["git", "-C", project] + command, check=True, capture_output=True, env=committed)
    times = release_time(project, os.path.join(project, "dist"))
    assert (times.stamp, times.source, times.given) == (1700000000, "the time of the project's last commit", False)
    monkeypatch.setenv("SOURCE_DATE_EPOCH", "1600000000")
    times = release_time(project, os.path.join(project, "dist"))
    assert (times.stamp, times.given) == (1600000000, True)
    assert times.line() == "its time: 2020-09-13 12:26:40 UTC, from SOURCE_DATE_EPOCH"


def test_a_project_without_files_takes_the_kit_s_time(tmp_path, no_epoch):
    project = touched(str(tmp_path), {".hidden": 0})
    assert release_time(project, os.path.join(project, "dist")).stamp == source_date()


@pytest.mark.parametrize("age, valid_days, said", [
    (DAY, 90, None),
    (60 * DAY - 60, 90, None),
    # Its feed, of that time, would expire within 30 days of the clock.
    (61 * DAY, 90, "the update feed would expire on %s, within 30 days of this machine's clock"),
    # A feed believed for fewer days may have half of them left.
    (DAY, 10, None),
    (6 * DAY, 10, "the update feed would expire on %s, within 5 days of this machine's clock"),
    (-2 * DAY, 90, "the release's time %s, the newest modification time of the project's files, pyproject.toml's, "
     "is more than a day after this machine's clock"),
])
def test_a_feed_the_time_would_have_expire_soon_is_refused_naming_source_date_epoch(tmp_path, no_epoch, age,
                                                                                    valid_days, said):
    project = touched(str(tmp_path), {"pyproject.toml": age})
    if said is None:
        assert release_time(project, os.path.join(project, "dist"), valid_days).stamp == NOW - age
        return
    with pytest.raises(Refusal) as refused:
        release_time(project, os.path.join(project, "dist"), valid_days)
    expires = NOW - age + valid_days * DAY if "expire" in said else NOW - age
    assert str(refused.value).startswith(said % time.strftime("%Y-%m-%d", time.gmtime(expires))), refused.value
    assert "SOURCE_DATE_EPOCH" in str(refused.value)


def test_a_time_given_in_source_date_epoch_is_not_refused_for_an_old_feed(tmp_path, monkeypatch):
    """A rebuild of an old release at its own time warns of its feed, when it is made."""
    monkeypatch.setenv("SOURCE_DATE_EPOCH", "1700000000")
    project = touched(str(tmp_path), {"pyproject.toml": 0})
    assert release_time(project, os.path.join(project, "dist"), 30).stamp == 1700000000
