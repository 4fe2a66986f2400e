"""An update as a user meets it, under Wine with a real Windows interpreter:
version 1.0 installed by its setup program (/S) and started through its
launcher finds version 2.0 on a local HTTPS server (a throwaway CA given
through SSL_CERT_FILE), installs it, and version 2.0 starts and says so in a
file it writes. The same 1.0 installed from the MSI finds 2.0 too, but
refuses to install it.

It needs Python's embeddable distribution for 64-bit Windows (a .zip, or a
folder holding its python.exe), named by LAUNCHER_TEST_WINDOWS_PYTHON; it
is skipped without it, saying why.
"""
import json
import os
import re
import shutil
import subprocess
import time

import pytest

from shipped_folder import bundled, read, windows, write
# The skip, the application's start, the server and Wine fixtures, and the run over a table of cases, are those of
# every update test under Wine.
from update_cases import (WINDOWS_PYTHON, application, copy_windows_python, local_folder, needs_windows_python,
                          quietly, run_cases, wait_for)
from update_cases import server, wine  # noqa: F401
from velmarode_launcher.bundle.updater import UpdateSettings
from velmarode_launcher.installers.msi import make_msi
from velmarode_launcher.installers.nsis import make_nsis
from velmarode_launcher.update.feed import write_feed
from velmarode_launcher.update.keys import make_key

NAME = "Velmarode Update"

pytestmark = needs_windows_python

# The application: it says that it started, and version 1.0 looks for an
# update and installs it, saying what it found or why it could not.
UPDATE = """if VERSION == "1.0":
    run = os.environ.get("UPDATE_RUN", "setup")
    try:
        update = velmarode_update.check()
        say(run + "-checked", update.version if update else "none")
        say(run + "-installable", str(update.installable))
        say(run + "-version", velmarode_update.version)
        done = []
        update.install(progress=lambda part, whole: done.append("%d/%d" % (part, whole)))
        say(run + "-installing", " ".join(done))
    except velmarode_update.UpdateError as error:
        say(run + "-refused", str(error))
"""


@pytest.fixture(scope="module")
def work(tmp_path_factory):
    return str(tmp_path_factory.mktemp("update-windows"))


@pytest.fixture(scope="module")
def releases(launcher, server, work):
    """Versions 1.0 and 2.0: each folder, its setup program and 1.0's MSI;
    2.0's setup program and its signed feed on the server."""
    key = os.path.join(work, "update-key.pem")
    public = make_key(key)
    made = {}
    for version in ("1.0", "2.0"):
        folder = bundled(WINDOWS_PYTHON, launcher, os.path.join(work, "app-" + version),
                         os.path.join(work, "%s-%s" % (NAME, version)), NAME,
                         application(version, "update-test", UPDATE), update=UpdateSettings(NAME, version, server.url,
                                                                                            public))
        setup = os.path.join(work, "%s-%s-setup.exe" % (NAME, version))
        quietly(make_nsis, folder, NAME, version, setup, checked=True)
        made[version] = setup
    made["msi"] = os.path.join(work, "%s-1.0.msi" % NAME)
    quietly(make_msi, os.path.join(work, "%s-1.0" % NAME), NAME, "1.0", made["msi"], checked=True)
    published = os.path.join(work, "published")
    os.makedirs(published)
    shutil.copy(made["2.0"], published)
    write_feed(published, NAME, "2.0", int(time.time()), int(time.time()) + 90 * 86400,
               os.path.join(published, os.path.basename(made["2.0"])), key)
    for name in os.listdir(published):
        server.files["/" + name.replace(" ", "%20")] = read(os.path.join(published, name))
    return made


def start(wine, server, launcher_path, run):
    """The launcher started as a program of the prefix, trusting the server's CA."""
    return wine.run(launcher_path, environment={"SSL_CERT_FILE": windows(server.ca), "UPDATE_RUN": run}, timeout=180)


@pytest.fixture(scope="module")
def updated(wine, server, releases):
    """1.0 installed by its setup program and started: what it said, and what
    2.0, started by the update, said."""
    installed = wine.run(releases["1.0"], "/S", timeout=180)
    assert installed.returncode == 0, installed.stdout + installed.stderr
    folder = os.path.join(local_folder(wine), "Programs", NAME)
    said = os.path.join(local_folder(wine), "update-test")
    start(wine, server, windows(os.path.join(folder, NAME + ".exe")), "setup")
    wait_for(os.path.join(said, "started-2.0"))
    subprocess.run(["wineserver", "-w"], env=wine.environment, timeout=180)
    return folder, said


def test_version_1_finds_2_installs_it_and_2_starts(updated):
    folder, said = updated
    listed = sorted(os.listdir(said))
    assert "setup-refused" not in listed, read(os.path.join(said, "setup-refused"))
    assert read(os.path.join(said, "setup-checked")) == b"2.0", listed
    assert "setup-installing" in listed and "started-2.0" in listed, listed
    assert (read(os.path.join(said, "setup-installable")), read(os.path.join(said, "setup-version"))) == (
        b"True", b"1.0")
    # The download's progress, from nothing to the setup program's size.
    progress = read(os.path.join(said, "setup-installing")).decode().split()
    size = os.path.getsize(os.path.join(local_folder_of(folder), NAME, "updates", "%s-2.0-setup.exe" % NAME))
    assert progress[0] == "0/%d" % size and progress[-1] == "%d/%d" % (size, size), progress
    # 2.0 ran from the folder 1.0 was installed into, started by its launcher.
    assert read(os.path.join(said, "started-2.0")).decode().lower().endswith("\\%s\\python.exe" % NAME.lower())
    with open(os.path.join(folder, "Lib", "site-packages", "velmarode_update_settings.json")) as file:
        assert json.load(file)["version"] == "2.0"
    # The download is kept where the update put it, for the next update to remove.
    updates = os.path.join(local_folder_of(folder), NAME, "updates")
    assert os.listdir(updates) == ["%s-2.0-setup.exe" % NAME]


def local_folder_of(folder):
    return os.path.dirname(os.path.dirname(folder))


def start_menu_link(wine):
    return os.path.join(os.path.dirname(local_folder(wine)), "Roaming", "Microsoft", "Windows", "Start Menu",
                        "Programs", NAME + ".lnk")


def test_an_update_keeps_the_user_s_shortcuts_and_with_norestart_starts_nothing(wine, releases, updated):
    """The update above kept the Start-menu shortcut; one the user removed
    stays removed. /UPDATE= of a process that has ended waits for nothing."""
    _, said = updated
    link = start_menu_link(wine)
    assert os.path.isfile(link)
    os.remove(link)
    os.remove(os.path.join(said, "started-2.0"))
    again = wine.run(releases["2.0"], "/S", "/UPDATE=4000000", "/NORESTART", timeout=180)
    subprocess.run(["wineserver", "-w"], env=wine.environment, timeout=180)
    assert again.returncode == 0, again.stdout + again.stderr
    assert not os.path.exists(link)
    assert not os.path.exists(os.path.join(said, "started-2.0"))


def test_the_msi_installed_folder_checks_but_refuses_to_install(wine, server, releases, updated):
    # Without spaces: Wine 10's msiexec refuses INSTALLDIR with a spaced value (see the MSI's tests).
    target = "C:\\MsiApps\\VelmarodeUpdate"
    installed = wine.run("msiexec", "/i", windows(releases["msi"]), "/qn", "INSTALLDIR=" + target, timeout=180)
    assert installed.returncode == 0, installed.stdout + installed.stderr
    _, said = updated
    start(wine, server, target + "\\" + NAME + ".exe", "msi")
    assert read(os.path.join(said, "msi-checked")) == b"2.0"
    refusal = read(os.path.join(said, "msi-refused")).decode()
    assert "was not installed by its setup program (it came from the MSI or the archive)" in refusal, refusal
    # Said before anything is asked, in the same words.
    assert read(os.path.join(said, "msi-installable")).decode() == refusal


# install() in the real interpreter, case by case in one run of it: each case
# is a copy of the module whose settings name a folder of the server of its
# own; what install() ended with is written into a JSON file.
INSTALL_RUNS = """import importlib.util, json, os, sys
cases, said = json.load(open(sys.argv[1], encoding="utf-8")), {}
for case in cases:
    package = os.path.join(case["folder"], "velmarode_update")
    spec = importlib.util.spec_from_file_location("velmarode_update_" + case["id"], os.path.join(
        package, "__init__.py"), submodule_search_locations=[package])
    module = sys.modules[spec.name] = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    for name in case["in_the_way"]:
        os.makedirs(os.path.join(os.environ["LOCALAPPDATA"], case["id"], "updates", name), exist_ok=True)
    try:
        module.check().install(timeout=case["timeout"])
        said[case["id"]] = "started"
    except module.UpdateError as error:
        said[case["id"]] = "UpdateError: " + str(error)
    except BaseException as error:
        said[case["id"]] = "%s: %s" % (type(error).__name__, error)
    said[case["id"] + " left"] = sorted(os.listdir(os.path.join(os.environ["LOCALAPPDATA"], case["id"], "updates")))
json.dump(said, open(sys.argv[2], "w", encoding="utf-8"))
"""

INSTALL_CASES = [
    # (name, folders put in updates\, the setup program's answer, the timeout, what install() ends with)
    ("InTheWay", ["InTheWay-2.0-setup.exe"], None, 60, r"UpdateError: The setup program cannot be written into "),
    # Past the download: the stand-in is no program, so it cannot be started.
    ("OldPartial", ["OldPartial-2.0-setup.exe.part"], None, 60,
     r"UpdateError: The setup program .*\\OldPartial-2\.0-setup\.exe could not be started: "),
    ("NotThere", [], 404, 60, r"UpdateError: The setup program of NotThere 2\.0 is not at .*: the release is being "
     r"published"),
    ("Dripping", [], "drip", 3, r"UpdateError: The setup program could not be fetched from .* within 3 seconds\.$"),
]


def test_install_in_the_real_interpreter_ends_each_failure_in_update_error(wine, server, work):
    from update_server import Drip
    from velmarode_launcher.bundle.updater import MODULE, SETTINGS, SHIPPED
    top = os.path.join(work, "install-cases")
    python = copy_windows_python(top)
    write(os.path.join(python, "uninstall.exe"), b"MZ")  # as the setup program's installation holds
    key = os.path.join(top, "key.pem")
    public = make_key(key)
    cases = []
    for name, in_the_way, answer, timeout, _ in INSTALL_CASES:
        folder = os.path.join(top, name)
        os.makedirs(folder)
        shutil.copytree(os.path.join(SHIPPED, MODULE), os.path.join(folder, MODULE),
                        ignore=shutil.ignore_patterns("__pycache__"))
        write(os.path.join(folder, SETTINGS), json.dumps({"name": name, "version": "1.0", "download_url":
                                                          server.url + name + "/", "public_key": public.hex()}))
        setup = os.path.join(folder, "%s-2.0-setup.exe" % name)
        write(setup, b"MZ no program, so that it is never started")
        now = int(time.time())
        write_feed(folder, name, "2.0", now, now + 86400, setup, key)
        server.files["/%s/update.feed" % name] = read(os.path.join(folder, "update.feed"))
        if answer != 404:
            server.files["/%s/%s" % (name, os.path.basename(setup))] = Drip(os.path.getsize(setup)) if (
                answer == "drip") else read(setup)
        cases.append({"id": name, "folder": windows(folder), "in_the_way": in_the_way, "timeout": timeout})
    said = run_cases(wine, server, top, INSTALL_RUNS, cases)
    for name, _, _, _, wanted in INSTALL_CASES:
        assert re.match(wanted, said[name]), (name, said[name])
    # A download that never came whole is kept for the next to go on from; a folder in the way stays.
    assert (said["Dripping left"], said["InTheWay left"]) == ([".download-Dripping-2.0-setup.exe.part"],
                                                              ["InTheWay-2.0-setup.exe"]), said
