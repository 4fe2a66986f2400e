"""Starts the launcher of a checked folder, under Wine when not on Windows,
and says how it ended: its failure line or its exit status."""
import os
import shutil
import subprocess
import tempfile

def run_launcher(folder, launcher):
    """Starts the launcher in the folder and says how it ended."""
    path = os.path.join(os.path.abspath(folder), launcher)
    prefix = None
    if os.name == "nt":
        command, environment = [path], None
    else:
        wine = shutil.which("wine")
        if wine is None:
            return 1, "run: Wine is not installed, so the launcher cannot be started here (Debian package wine)"
        environment = dict(os.environ, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=", LC_ALL="C.UTF-8")
        if "WINEPREFIX" not in environment:
            prefix = tempfile.mkdtemp(prefix="check-bundle-wine-")
            environment["WINEPREFIX"] = prefix
        command = [wine, path]
        # Wine creates or updates its prefix when it first starts in it, and
        # says so on standard error: made ready first, those lines are not
        # taken for the application's.
        subprocess.run([wine, "wineboot", "--init"], env=environment, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        result = subprocess.run(command, cwd=folder, env=environment, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    finally:
        if prefix:
            subprocess.run(["wineserver", "-k"], env=environment, stderr=subprocess.DEVNULL)
            subprocess.run(["wineserver", "-w"], env=environment, stderr=subprocess.DEVNULL)
            shutil.rmtree(prefix, ignore_errors=True)
    said = [line.strip() for line in result.stderr.decode("utf-8", "replace").splitlines() if line.strip()]
    status = result.returncode & 0xFFFFFFFF
    note = " (Wine passes on its low 8 bits)" if os.name != "nt" else ""
    failures = [line for line in said if line.startswith("Failed to ")]
    if failures:
        return 1, "run: %s printed \"%s\" and ended with status %d%s" % (launcher, failures[-1], status, note)
    if status != 0:
        last = "; its standard error ended: %s" % said[-1] if said else ""
        return 1, "run: %s ended with status %d%s%s" % (launcher, status, note, last)
    return 0, "run: %s ended with status 0" % launcher

