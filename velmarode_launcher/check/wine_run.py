"""Starts the launcher of a checked folder, under Wine when not on Windows,
and says how it ended: its failure line or its exit status, and the report
the fault reporter left."""
import os
import shutil
import subprocess

from .. import work_folders
from ..tools import missing_line

from .run_report import left_report, logs_folder, reports


def run_launcher(folder, launcher):
    """Starts the launcher in the folder; gives its status as the check's
    (0 or 1), the line that says how it ended, and the path of the report
    the folder's fault reporter left of the run (None when it left none)."""
    path = os.path.join(os.path.abspath(folder), launcher)
    prefix = None
    if os.name == "nt":
        command, environment = [path], None
    else:
        wine = shutil.which("wine")
        if wine is None:
            return 1, "run: " + missing_line("wine", "starting the launcher"), None
        environment = dict(os.environ, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=", LC_ALL="C.UTF-8")
        if "WINEPREFIX" not in environment:
            prefix = work_folders.work_folder(None, "check-bundle-wine-")
            environment["WINEPREFIX"] = prefix
        command = [wine, path]
        # Wine creates or updates its prefix when it first starts in it, and
        # says so on standard error: made ready first, those lines are not
        # taken for the application's.
        subprocess.run([wine, "wineboot", "--init"], env=environment, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    logs = logs_folder(folder, environment)
    before = reports(logs)
    try:
        result = subprocess.run(command, cwd=folder, env=environment, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        report = left_report(logs, before, keep=prefix is not None)
    finally:
        if prefix:
            subprocess.run(["wineserver", "-k"], env=environment, stderr=subprocess.DEVNULL)
            subprocess.run(["wineserver", "-w"], env=environment, stderr=subprocess.DEVNULL)
            work_folders.release(prefix)
    said = [line.strip() for line in result.stderr.decode("utf-8", "replace").splitlines() if line.strip()]
    status = result.returncode & 0xFFFFFFFF
    note = " (Wine passes on its low 8 bits)" if os.name != "nt" else ""
    failures = [line for line in said if line.startswith("Failed to ")]
    if failures:
        return 1, "run: %s printed \"%s\" and ended with status %d%s" % (launcher, failures[-1], status, note), report
    if status != 0:
        last = "; its standard error ended: %s" % said[-1] if said else ""
        return 1, "run: %s ended with status %d%s%s" % (launcher, status, note, last), report
    return 0, "run: %s ended with status 0" % launcher, report

