"""The kit's work folders, and how a run ends when it is stopped.

A work folder is named after the process that owns it, by its process id
and a token of that process's start (its start time, where the system tells
it), so that a later run can tell a folder left by a run that is gone (ended
by SIGKILL, or a machine that went down) from one of a run still going, and
removes only the first kind. SIGINT (Ctrl-C) and SIGTERM (a CI cancel) stop
the run as an exception, so that every step unwinds and removes what it
made; the run then ends with one line and status 130 or 143. A command's
output folder that fails is left as it was by undo_output()."""
import os
import re
import shutil
import signal
import stat
import sys
import tempfile

SIGNAL_STATUS = {signal.SIGINT: 130, signal.SIGTERM: 143}  # 128 + the signal's number, as shells report it
SIGNAL_NAMES = {signal.SIGINT: "Ctrl-C (SIGINT)", signal.SIGTERM: "SIGTERM"}

made = []  # this run's work folders that are still there


class Stopped(BaseException):
    """The run was stopped by a signal. A BaseException, as KeyboardInterrupt
    is, so that no handler of ordinary failures takes it for one."""

    def __init__(self, number):
        super().__init__(SIGNAL_NAMES.get(number, "signal %d" % number))
        self.status = SIGNAL_STATUS.get(number, 128 + number)


def start_token(pid):
    """A token of when process pid started, which a later process with the
    same id does not share: its start time in clock ticks since boot (Linux's
    /proc/PID/stat), else "0" where the system does not tell; None when
    there is no such process."""
    try:
        with open("/proc/%d/stat" % pid, "rb") as file:
            # The name in parentheses may hold spaces and parentheses; the
            # fields after its last ")" are plain: the start time is the 20th.
            fields = file.read().rsplit(b")", 1)[1].split()
        return fields[19].decode()
    except FileNotFoundError:
        if os.path.isdir("/proc/self"):
            return None  # /proc is there, and the process is not
    except (OSError, IndexError):
        pass
    if os.name == "nt":
        return "0"  # nothing tells here whether it runs: taken as running, so its folders stay
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return None
    except OSError:
        pass  # it runs, as another user's
    return "0"


def name_pattern(prefix):
    """What a work folder of this prefix is named: PREFIX PID-TOKEN-RANDOM."""
    return re.compile(re.escape(prefix) + r"(\d+)-(\d+)-[A-Za-z0-9_]+\Z")


def owner_is_gone(pid, token):
    """Whether the process that made a folder has ended; a process running
    under that id since a later start is another one. Unknown tokens ("0")
    are kept unless the id is free."""
    now = start_token(pid)
    return now is None or (token != "0" and now != "0" and now != token)


def remove_stale(parent, prefix, owner=None):
    """Removes the work folders named with prefix in parent whose run has
    ended, and only folders (never a link or a file), only one's own ones;
    never those of `owner` (default: this process). Gives the names removed."""
    owner = os.getpid() if owner is None else owner
    pattern = name_pattern(prefix)
    removed = []
    try:
        names = os.listdir(parent)
    except OSError:
        return removed
    for name in sorted(names):
        match = pattern.match(name)
        if not match or int(match.group(1)) == owner:
            continue
        path = os.path.join(parent, name)
        try:
            status = os.lstat(path)
        except OSError:
            continue
        if not stat.S_ISDIR(status.st_mode) or (hasattr(os, "geteuid") and status.st_uid != os.geteuid()):
            continue
        if owner_is_gone(int(match.group(1)), match.group(2)):
            shutil.rmtree(path, ignore_errors=True)
            removed.append(name)
    return removed


def work_folder(parent, prefix, owner=None):
    """A new work folder in parent (the temporary folder when None), named
    for the run of process `owner` (default: this one), after the stale ones
    of the prefix are removed. It is removed by release(), or by remove_all()
    when the run is stopped."""
    parent = parent if parent is not None else tempfile.gettempdir()
    owner = os.getpid() if owner is None else owner
    remove_stale(parent, prefix, owner)
    path = tempfile.mkdtemp(prefix="%s%d-%s-" % (prefix, owner, start_token(owner) or "0"), dir=parent)
    made.append(path)
    return path


def release(path):
    """Removes a work folder made by work_folder()."""
    shutil.rmtree(path, ignore_errors=True)
    if path in made:
        made.remove(path)


def remove_all():
    """Removes every work folder of this run still there."""
    for path in list(made):
        release(path)


def stop(number, frame):
    # Once stopping, a second Ctrl-C would cut short the removal of what was made.
    for each in SIGNAL_STATUS:
        signal.signal(each, signal.SIG_IGN)
    raise Stopped(number)


def stop_on_signals():
    """Makes SIGINT and SIGTERM raise Stopped in the main thread. Gives the
    handlers they had, for restore_signals()."""
    return {number: signal.signal(number, stop) for number in SIGNAL_STATUS}


def restore_signals(earlier):
    for number, handler in earlier.items():
        signal.signal(number, handler)


def stopped_status(error):
    """The status and the words of a run ended by Stopped or KeyboardInterrupt."""
    if isinstance(error, Stopped):
        return error.status, str(error)
    return SIGNAL_STATUS[signal.SIGINT], SIGNAL_NAMES[signal.SIGINT]


def main(arguments):
    """PARENT PREFIX OWNER: makes a work folder in PARENT for the run of the
    process OWNER (a shell script's $$), after removing those of runs that are
    gone, and prints its path; the script removes it when it ends."""
    parent, prefix, owner = arguments
    try:
        print(work_folder(parent, prefix, int(owner)))
    except OSError as error:
        print("%s: cannot make a work folder in %s: %s" % (prefix.strip(".-"), parent, error.strerror), file=sys.stderr)
        return 1
    return 0


def undo_output(folder, made):
    """Leaves a command's output folder as it was before the command: removed
    when the command made it, else emptied (it had to be empty)."""
    if made:
        shutil.rmtree(folder, ignore_errors=True)
        return
    for entry in os.listdir(folder):
        path = os.path.join(folder, entry)
        if os.path.isdir(path) and not os.path.islink(path):
            shutil.rmtree(path, ignore_errors=True)
        else:
            os.remove(path)
