"""Updates by delta as a user meets them, under Wine with a real Windows
interpreter: 1.0 installed by its setup program (/S) updates itself to 1.1
(one line changed) by its delta, then 1.1 to 1.2 (a package added, a file
removed), each delta made by the kit from the earlier release's archive
and served by a local HTTPS server that logs each request: only the deltas
are fetched, the folder afterwards is the one 1.2's setup program installs,
the registration names 1.2 and the uninstaller then leaves nothing. A swap
stopped after each of its steps leaves an installation that starts, as the
old version or the new, and the next update succeeds.

It needs Python's embeddable distribution for 64-bit Windows, named by
LAUNCHER_TEST_WINDOWS_PYTHON; it is skipped without it."""
import contextlib
import os
import shutil
import subprocess
import time

import pytest

from shipped_folder import bundled, files_below, read, windows, write
# The skip, the application's start, the server and Wine fixtures are those of every update test under Wine.
from update_cases import WINDOWS_PYTHON, application, local_folder, needs_windows_python, quietly, wait_for
from update_cases import server, wine  # noqa: F401
from velmarode_launcher.bundle.archive import write_archive
from velmarode_launcher.bundle.updater import UpdateSettings
from velmarode_launcher.installers.nsis import make_nsis
from velmarode_launcher.release.deltas import write_deltas
from velmarode_launcher.update.delta_base import read_base
from velmarode_launcher.update.feed import deltas_field, write_feed
from velmarode_launcher.update.keys import make_key

NAME = "Velmarode Delta"
UNINSTALL_KEY = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + NAME

pytestmark = needs_windows_python

# The application: it says that it started; started with UPDATE_FROM naming
# its version, it updates itself and says how.
UPDATE = """if os.environ.get("UPDATE_FROM") == VERSION:
    try:
        update = velmarode_update.check()
        say("checked-" + VERSION, "%s %s" % (update.version, update.by_delta))
        update.install()
        say("installing-" + VERSION, str(update.fallback))
    except velmarode_update.UpdateError as error:
        say("refused-" + VERSION, str(error))
"""
VERSIONS = {
    "1.0": {"Apps/Velmarode/old_only.py": "# gone in 1.2\n"},
    "1.1": {"Apps/Velmarode/old_only.py": "# gone in 1.2\n"},
    "1.2": {"Apps/Velmarode/extra/__init__.py": "ANSWER = 42\n"},
}


@pytest.fixture(scope="module")
def work(tmp_path_factory):
    return str(tmp_path_factory.mktemp("delta-windows"))


@pytest.fixture(scope="module")
def releases(launcher, server, work, monkeypatch_module):
    """Each version's folder, archive and setup program; 1.1's delta from
    1.0, 1.2's from 1.0 and from 1.1; and the feeds that name them."""
    monkeypatch_module.setenv("SOURCE_DATE_EPOCH", str(int(time.time()) - 60))
    key = os.path.join(work, "update-key.pem")
    public = make_key(key)
    made = {"key": key}
    for version, files in VERSIONS.items():
        out = os.path.join(work, version)
        os.makedirs(out)
        with contextlib.chdir(out):
            folder = bundled(WINDOWS_PYTHON, launcher, os.path.join(work, "app-" + version), "%s-%s" % (NAME, version),
                             NAME, application(version, "delta-test", UPDATE), files.items(),
                             update=UpdateSettings(NAME, version, server.url, public))
            setup = "%s-%s-setup.exe" % (NAME, version)
            quietly(make_nsis, folder, NAME, version, setup, checked=True)
            write_archive(folder, NAME, folder + "-win_amd64.zip")
            bases = [read_base(made[earlier]["archive"], earlier, NAME, version) for earlier in made if
                     earlier != "key"]
            deltas = quietly(write_deltas, bases, folder, NAME, version, print)
            now = int(time.time())
            write_feed(out, NAME, version, now - 60, now + 86400, setup, key, deltas_field(deltas))
        made[version] = {"out": out, "setup": os.path.join(out, setup), "archive": os.path.join(
            out, folder + "-win_amd64.zip"), "deltas": [file for _, file in deltas]}
    return made


@pytest.fixture(scope="module")
def monkeypatch_module():
    patch = pytest.MonkeyPatch()
    yield patch
    patch.undo()


def publish(server, release):
    """Serves a release's feed, setup program and deltas, and clears the log."""
    server.files.clear()
    for name in ["update.feed", os.path.basename(release["setup"])] + release["deltas"]:
        server.files["/" + name.replace(" ", "%20")] = read(os.path.join(release["out"], name))
    del server.log[:]


class Installed:
    """The prefix's installation: its folder, the files the application
    writes, and its commands."""

    def __init__(self, wine, server):
        self.wine, self.server = wine, server
        self.folder = os.path.join(local_folder(wine), "Programs", NAME)
        self.said = os.path.join(local_folder(wine), "delta-test")

    def start(self, update_from=""):
        """Starts the launcher; waits for every process of the prefix to end."""
        result = self.wine.run(windows(os.path.join(self.folder, NAME + ".exe")), environment={
            "SSL_CERT_FILE": windows(self.server.ca), "UPDATE_FROM": update_from}, timeout=180)
        subprocess.run(["wineserver", "-w"], env=self.wine.environment, timeout=180)
        return result

    def registered(self, value):
        result = self.wine.run("reg", "query", UNINSTALL_KEY, "/v", value)
        return result.stdout.split()[-1] if result.returncode == 0 else None

    def told(self, name):
        path = os.path.join(self.said, name)
        return read(path).decode() if os.path.exists(path) else None


def test_1_0_updates_by_its_deltas_to_1_2_and_the_uninstaller_leaves_nothing(wine, server, releases):
    installed = Installed(wine, server)
    result = wine.run(releases["1.0"]["setup"], "/S", timeout=180)
    assert result.returncode == 0, result.stdout + result.stderr
    for earlier, version in (("1.0", "1.1"), ("1.1", "1.2")):
        publish(server, releases[version])
        installed.start(update_from=earlier)
        assert installed.told("refused-" + earlier) is None, installed.told("refused-" + earlier)
        assert installed.told("checked-" + earlier) == "%s True" % version
        assert installed.told("installing-" + earlier) == "None"
        assert wait_for(os.path.join(installed.said, "started-" + version)), files_below(installed.said)
        fetched = [path for path, _ in server.log]
        assert fetched == ["/update.feed", "/%s-%s-to-%s.delta" % (NAME.replace(" ", "%20"), earlier, version)]
    assert installed.registered("DisplayVersion") == "1.2"
    # The copy of the interpreter the swap ran from stays until the next check.
    assert {path.split("/")[0] for path in files_below(installed.folder + ".update")} == {
        "python", "swap.json", "swap.lock"}
    updated = {path: read(os.path.join(installed.folder, path)) for path in files_below(installed.folder)
               if "__pycache__" not in path}

    result = wine.run(windows(os.path.join(installed.folder, "uninstall.exe")), "/S", timeout=180)
    subprocess.run(["wineserver", "-w"], env=wine.environment, timeout=180)
    assert not os.path.exists(installed.folder), files_below(installed.folder)
    assert not os.path.exists(installed.folder + ".update"), files_below(installed.folder + ".update")
    assert installed.registered("DisplayVersion") is None

    result = wine.run(releases["1.2"]["setup"], "/S", timeout=180)
    assert result.returncode == 0, result.stdout + result.stderr
    # What Python compiled (the setup program and the update each compile the modules) is left out.
    fresh = {path: read(os.path.join(installed.folder, path)) for path in files_below(installed.folder)
             if "__pycache__" not in path}
    assert sorted(updated) == sorted(fresh)
    # Byte for byte, but the uninstaller: 1.0's setup program wrote the one that stays.
    assert [path for path in fresh if fresh[path] != updated[path]] == ["uninstall.exe"]


# Run by the installed interpreter: 1.1 found, its delta downloaded and
# applied beside the folder, and the swap made ready, but not started.
PREPARE = """import json, os, sys
import velmarode_update
from velmarode_update import applying, installation
update = velmarode_update.check()
path = update.download()
plan = applying.prepare(update, path, installation.installed_folder())
applying.stage_swap(plan)
print(plan["work"])
"""
# Run by the swap's copy of the interpreter: its steps up to one, then the
# process ends as a killed one does, at once.
STOPPED = """import json, os, sys
from velmarode_update import swap
work, steps = sys.argv[1], int(sys.argv[2])
with open(os.path.join(work, swap.PLAN), encoding="utf-8") as file:
    plan = json.load(file)
lock = swap.take_lock(work)
for step in [step for step in swap.STEPS if step not in (swap.wait_for_application, swap.start_new)][:steps]:
    step(plan)
os._exit(9)
"""
# What a sign-in does: the RunOnce entry, removed, then run.
SIGN_IN = """import subprocess, winreg
path = "Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\RunOnce"
with winreg.OpenKey(winreg.HKEY_CURRENT_USER, path, 0, winreg.KEY_ALL_ACCESS) as key:
    try:
        command = winreg.QueryValueEx(key, "velmarode-update %s")[0]
    except OSError:
        command = None
    if command:
        winreg.DeleteValue(key, "velmarode-update %s")
if command:
    subprocess.call(command)
""" % (NAME, NAME)


@pytest.mark.parametrize("steps, starts_as", [
    (0, "1.0"), (1, "1.0"), (2, "1.1"), (3, "1.1"), (4, "1.1"), (5, "1.1"), (6, "1.1"),
], ids=["the new folder built", "the sign-in's mend noted", "the installed folder moved aside", "the new one moved in",
        "registered", "the mend forgotten", "the old folder removed"])
def test_a_swap_stopped_after_each_step_leaves_an_installation_that_starts_and_updates(wine, server, releases, work,
                                                                                      steps, starts_as):
    installed = Installed(wine, server)
    shutil.rmtree(installed.said, ignore_errors=True)
    result = wine.run(releases["1.0"]["setup"], "/S", timeout=180)
    assert result.returncode == 0, result.stdout + result.stderr
    publish(server, releases["1.1"])
    scripts = os.path.join(work, "scripts")
    for name, text in (("prepare.py", PREPARE), ("stopped.py", STOPPED), ("sign_in.py", SIGN_IN)):
        write(os.path.join(scripts, name), text)
    python = windows(os.path.join(installed.folder, "python.exe"))
    prepared = wine.run(python, windows(os.path.join(scripts, "prepare.py")), environment={
        "SSL_CERT_FILE": windows(server.ca)}, timeout=180)
    assert prepared.returncode == 0, prepared.stdout + prepared.stderr
    work_folder = prepared.stdout.strip().splitlines()[-1]
    swap_python = work_folder + "\\python\\python.exe"
    stopped = wine.run(swap_python, windows(os.path.join(scripts, "stopped.py")), work_folder, str(steps), timeout=180)
    assert stopped.returncode == 9, stopped.stdout + stopped.stderr
    wine.run(swap_python, windows(os.path.join(scripts, "sign_in.py")), timeout=180)

    installed.start()
    assert installed.told("started-" + starts_as) is not None, files_below(installed.said)
    assert installed.told("started-" + ("1.1" if starts_as == "1.0" else "1.0")) is None or steps < 2
    following = "1.1" if starts_as == "1.0" else "1.2"
    publish(server, releases[following])
    installed.start(update_from=starts_as)
    assert installed.told("refused-" + starts_as) is None, installed.told("refused-" + starts_as)
    assert installed.told("checked-" + starts_as) == "%s True" % following
    assert wait_for(os.path.join(installed.said, "started-" + following)), files_below(installed.said)
    assert installed.registered("DisplayVersion") == following
