"""The tutorial as a new user follows it, from the built wheel: the kit
installed with pip into a fresh virtual environment and run from a folder
of its own, away from any checkout; offline, with a mirror folder holding
only python.org's embeddable zip of the real CPython 3.7.3; a project from
`velmarode new`, its name shown as "My Notes" (display-name), signed by a
script inside the project; shipped, installed under Wine with /S, and the
names users see read back: the Start menu shortcut's, the registration's
DisplayName, the setup program's window title and the launcher's
FileDescription; and `velmarode --version`. Skipped, saying why, without
the real interpreter.
"""
import json
import os
import re
import shutil
import subprocess
import time
from types import SimpleNamespace

import pefile
import pytest

from conftest import NEW_OSSLSIGNCODE, SOURCE_DIR, built, make_wine, virtual_screen
from new_project_test import full_runtime
from throwaway_pki import ThrowawayPki
from wheel_test import installed, package_version, packed, velmarode  # noqa: F401 (fixtures)

REAL_PYTHON = os.environ.get("LAUNCHER_TEST_WINDOWS_PYTHON") or os.path.join(
    os.path.dirname(SOURCE_DIR), "shared", "windows-python", "python-3.7.3-embed-amd64.zip")
ZIP_NAME = "python-3.7.3-embed-amd64.zip"
SHOWN = "My Notes"
UNINSTALL = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall"

pytestmark = [NEW_OSSLSIGNCODE, pytest.mark.skipif(
    not (os.path.isfile(REAL_PYTHON) and os.path.basename(REAL_PYTHON) == ZIP_NAME), reason=(
        "the tutorial is followed with python.org's %s, which LAUNCHER_TEST_WINDOWS_PYTHON does not name and "
        "../shared/windows-python/ does not hold" % ZIP_NAME))]

# The project's signing script: osslsigncode signs a copy, which then takes
# the file's place (PATH holds the tools alone, so mv by its path).
SIGN = """#!/bin/sh
set -e
osslsigncode sign -pkcs12 %s -readpass %s -h sha256 -in "$1" -out "$1.signed" >/dev/null
/bin/mv "$1.signed" "$1"
"""


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb" if isinstance(data, bytes) else "w") as file:
        file.write(data)


def settings_changed(project, old, new):
    path = os.path.join(project, "pyproject.toml")
    with open(path, encoding="utf-8") as file:
        text = file.read()
    assert old in text, text
    write(path, text.replace(old, new))


@pytest.fixture(scope="module")
def followed(installed, python_fixtures, tmp_path_factory):  # noqa: F811
    """The tutorial's steps, each as the user runs it, from a folder of the
    user's; what each said and made, for the tests."""
    home = str(tmp_path_factory.mktemp("home"))
    zips = os.path.join(home, "python-zips")
    os.makedirs(zips)
    shutil.copyfile(REAL_PYTHON, os.path.join(zips, ZIP_NAME))
    project = os.path.join(home, "notes")
    found = SimpleNamespace(project=project)
    found.new = velmarode(installed, home, "new", project, "--python", "3.7.3", "--offline", "--python-mirror", zips)
    assert found.new.returncode == 0, found.new.stdout + found.new.stderr

    # The name users see, and the signing script of the project's own.
    pki = ThrowawayPki(os.path.join(home, "pki"))
    pki.code_signer("signer")
    write(os.path.join(project, "signing", "chain.pem"), open(pki.path("signer.pem")).read() + open(pki.ca).read())
    write(os.path.join(project, "signing", "sign"), SIGN % (pki.path("signer.pfx"), pki.password_file))
    os.chmod(os.path.join(project, "signing", "sign"), 0o755)
    settings_changed(project, 'app = "src"\n', 'app = "src"\ndisplay-name = %s\nsign-command = %s\n'
                     'sign-certificate = "signing/chain.pem"\n' % (json.dumps(SHOWN),
                                                                  json.dumps(["signing/sign", "{file}"])))
    # A folder of the embeddable zip alone holds no tkinter: said, then its parts named by a path.
    found.without_tkinter = velmarode(installed, home, "ship", project, "--offline")
    for name in ("tcl86t.dll", "tk86t.dll"):
        built(os.path.join("tests", "bundle_fixture", name))
    for name, data in full_runtime(python_fixtures, "python37.dll").items():
        write(os.path.join(project, "tkinter-parts", *name.split("/")), data)
    settings_changed(project, "tkinter = true\n", 'tkinter = "tkinter-parts"\n')
    found.shipped = velmarode(installed, home, "ship", project, "--offline")
    assert found.shipped.returncode == 0, found.shipped.stdout + found.shipped.stderr
    found.version = velmarode(installed, home, "--version", tools=False)

    wine = make_wine(os.path.join(home, "wine"))
    try:
        setup = os.path.join(project, "dist", "notes-0.1.0-setup.exe")
        found.install = wine.run(setup, "/S", timeout=600)
        subprocess.run(["wineserver", "-w"], env=wine.environment, timeout=300)
        users = os.path.join(wine.prefix, "drive_c", "users")
        user = os.path.join(users, next(name for name in sorted(os.listdir(users)) if name != "Public"))
        found.programs = os.path.join(user, "AppData", "Local", "Programs")
        found.start_menu = os.path.join(user, "AppData", "Roaming", "Microsoft", "Windows", "Start Menu", "Programs")
        found.registry = wine.run("reg", "query", UNINSTALL, "/s").stdout
        found.title = window_title(wine, setup)
    finally:
        wine.stop()
    return found


def window_title(wine, setup):
    """The title of the setup program's window, started as a user starts
    it, on a virtual screen; it is then ended unanswered."""
    screen = virtual_screen("xdotool")
    display = next(screen)
    try:
        environment = dict(wine.environment, DISPLAY=display)
        # A program given a display shows no window while the wineserver of
        # one started without a display still runs (the registry query's
        # lingers a moment, longer on a loaded machine): it is waited for.
        subprocess.run(["wineserver", "-w"], env=wine.environment, timeout=300)
        started = subprocess.Popen(["wine", setup], env=environment, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline, titles = time.monotonic() + 90, []
        while time.monotonic() < deadline and not titles:
            windows = subprocess.run(["xdotool", "search", "--name", "Setup$"], env=environment,
                                     capture_output=True, text=True).stdout.split()
            titles = [subprocess.run(["xdotool", "getwindowname", window], env=environment, capture_output=True,
                                     text=True).stdout.strip() for window in windows]
            time.sleep(0.3)
        subprocess.run(["wineserver", "-k"], env=wine.environment)
        started.wait(timeout=60)
        return titles[0] if titles else None
    finally:
        next(screen, None)


def test_new_offline_from_a_folder_of_the_zip_alone(followed):
    assert followed.new.stdout.splitlines()[-1] == (
        "new: %s: a project shipping Python 3.7.3 with tkinter; make its installers with: velmarode ship %s" % (
            followed.project, followed.project))


def test_the_zip_alone_has_no_tkinter_and_says_where_it_would_come_from(followed):
    assert followed.without_tkinter.returncode == 1
    assert re.fullmatch(r"ship: the mirror folder \S+ holds no release feed and no python-3\.7\.3-amd64\.zip \(the "
                        r"full runtime tkinter is taken from\); put it there, or name tkinter's parts with a path",
                        followed.without_tkinter.stderr.splitlines()[-1]), followed.without_tkinter.stderr


def test_it_ships_naming_the_zip_and_its_sha256_to_pin(followed):
    lines = followed.shipped.stdout.splitlines()
    digest = subprocess.run(["sha256sum", REAL_PYTHON], capture_output=True, text=True).stdout.split()[0]
    assert any(line.strip() == "Python 3.7.3's embeddable distribution from %s, SHA-256 %s (python-sha256 pins it)"
               % (os.path.join(os.path.dirname(followed.project), "python-zips", ZIP_NAME), digest) for line in lines)
    assert {"notes-0.1.0-setup.exe", "notes-0.1.0.msi", "SHA256SUMS"} <= set(os.listdir(
        os.path.join(followed.project, "dist")))


def test_the_silent_install_gives_the_shortcut_and_the_registration_the_name_users_see(followed):
    assert followed.install.returncode == 0, followed.install.stdout + followed.install.stderr
    assert os.path.isfile(os.path.join(followed.start_menu, SHOWN + ".lnk")), os.listdir(followed.start_menu)
    shown = re.findall(r"^\s+DisplayName\s+REG_SZ\s+(.*?)\s*$", followed.registry, re.MULTILINE)
    assert SHOWN in shown and "notes" not in shown, followed.registry


def test_the_installed_launcher_describes_itself_by_the_name_users_see(followed):
    launchers = [os.path.join(below, name) for below, _, names in os.walk(followed.programs) for name in names
                 if name == "notes.exe"]
    assert len(launchers) == 1, launchers
    image = pefile.PE(launchers[0])
    strings = {key.decode(): value.decode() for info in image.FileInfo[0] if info.Key == b"StringFileInfo"
               for table in info.StringTable for key, value in table.entries.items()}
    assert (strings["FileDescription"], strings["ProductName"]) == (SHOWN, SHOWN)


def test_the_setup_programs_window_is_titled_with_the_name_users_see(followed):
    assert followed.title == "%s 0.1.0 Setup" % SHOWN



def test_the_installed_kit_says_its_version(followed):
    assert followed.version.returncode == 0 and package_version() in followed.version.stdout, followed.version
