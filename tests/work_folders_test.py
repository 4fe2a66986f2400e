"""Work folders named for their run: a later run removes those of runs that
are gone, never one of a run still going, nor anything that only looks like
one; and SIGINT and SIGTERM stop a run as an exception whose unwinding
removes its work folders."""
import os
import signal
import subprocess
import sys

import pytest

from velmarode_launcher import work_folders

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def ended_process():
    process = subprocess.Popen(["true"])
    process.wait()
    return process.pid


def folder_of(parent, pid, token):
    path = os.path.join(parent, ".ship-%d-%s-abc123" % (pid, token))
    os.mkdir(path)
    with open(os.path.join(path, "part"), "w") as file:
        file.write("left behind")
    return path


def test_the_folders_of_runs_that_are_gone_are_removed_and_of_runs_going_kept(tmp_path):
    parent = str(tmp_path)
    running = subprocess.Popen(["sleep", "60"])
    try:
        token = work_folders.start_token(running.pid)
        assert token and token.isdigit()
        gone = folder_of(parent, ended_process(), "12345")
        going = folder_of(parent, running.pid, token)
        # The same id, started at another time: another process, whose folder the first one left.
        reused = folder_of(parent, running.pid, str(int(token) + 1))
        other_prefix = os.path.join(parent, ".installer-%d-1-abc" % ended_process())
        os.mkdir(other_prefix)
        lookalike = os.path.join(parent, ".ship-%d-1-file" % ended_process())
        open(lookalike, "w").close()
        removed = work_folders.remove_stale(parent, ".ship-")
        assert sorted(removed) == sorted(os.path.basename(path) for path in (gone, reused))
        assert os.path.isdir(going) and os.path.isdir(other_prefix) and os.path.isfile(lookalike)
    finally:
        running.kill()
        running.wait()


def test_a_script_s_work_folder_is_named_for_the_script_and_outlives_the_kit(tmp_path):
    """scripts/build makes its folder through the kit, for its own process:
    kept while that process runs, removed by a later run once it is gone."""
    script = subprocess.Popen(["sleep", "60"])
    try:
        made = subprocess.run([sys.executable, "-c", "import sys; from velmarode_launcher import work_folders; "
                               "sys.exit(work_folders.main(sys.argv[1:]))", str(tmp_path), ".build-", str(script.pid)],
                              cwd=SOURCE_DIR, capture_output=True, text=True, check=True).stdout.strip()
        assert os.path.basename(made).startswith(".build-%d-" % script.pid) and os.path.isdir(made)
        assert work_folders.remove_stale(str(tmp_path), ".build-") == []
    finally:
        script.kill()
        script.wait()
    assert work_folders.remove_stale(str(tmp_path), ".build-") == [os.path.basename(made)]


def test_a_stale_folder_that_is_a_link_is_not_followed(tmp_path):
    kept = tmp_path / "kept"
    kept.mkdir()
    (kept / "file").write_text("mine")
    os.symlink(str(kept), str(tmp_path / (".ship-%d-1-link" % ended_process())))
    work_folders.remove_stale(str(tmp_path), ".ship-")
    assert (kept / "file").read_text() == "mine"


def test_a_new_work_folder_is_named_for_this_run_and_released(tmp_path):
    path = work_folders.work_folder(str(tmp_path), ".ship-")
    pid, token = os.path.basename(path)[len(".ship-"):].split("-")[:2]
    assert (int(pid), token) == (os.getpid(), work_folders.start_token(os.getpid()))
    assert work_folders.remove_stale(str(tmp_path), ".ship-") == [] and os.path.isdir(path)
    work_folders.release(path)
    assert not os.path.exists(path) and path not in work_folders.made


# A run that makes a work folder and waits; stopped, it unwinds and ends as
# the kit's entry ends a stopped run.
RUN = """
import sys, time
from velmarode_launcher import work_folders
work_folders.stop_on_signals()
try:
    folder = work_folders.work_folder(sys.argv[1], ".ship-")
    try:
        # Printed inside the try: a signal that comes as soon as the test
        # reads the line unwinds through the finally. Short sleeps: one that
        # begins just after the signal's arrival would not be cut short by
        # it (Python 3.13 runs the handler only once the sleep is over).
        print(folder, flush=True)
        for _ in range(600):
            time.sleep(0.1)
    finally:
        print("unwound", flush=True)
except work_folders.Stopped as stopped:
    work_folders.remove_all()
    sys.exit(stopped.status)
"""


@pytest.mark.parametrize("number, status", [(signal.SIGINT, 130), (signal.SIGTERM, 143)], ids=["SIGINT", "SIGTERM"])
def test_a_signal_stops_the_run_through_its_cleanup(tmp_path, number, status):
    process = subprocess.Popen([sys.executable, "-c", RUN, str(tmp_path)], stdout=subprocess.PIPE, text=True,
                               cwd=SOURCE_DIR)
    folder = process.stdout.readline().strip()
    assert os.path.isdir(folder)
    process.send_signal(number)
    assert process.wait(timeout=30) == status
    assert process.stdout.read() == "unwound\n"
    assert not os.path.exists(folder)
