"""The application's modules compiled as the setup program and a
per-machine MSI install them, with the folder's real interpreter under
Wine: each installed module gets the compiled file Python would write, valid
for the installed source; a module that does not compile fails nothing; the
application starts; uninstalling removes it all. Needs Python's embeddable
distribution for 64-bit Windows, as real_interpreter_test.py does."""
import os
import struct
import subprocess

import pytest

from shipped_folder import files_below, windows, write

WINDOWS_PYTHON = os.environ.get("LAUNCHER_TEST_WINDOWS_PYTHON")
pytestmark = pytest.mark.skipif(not WINDOWS_PYTHON, reason=(
    "LAUNCHER_TEST_WINDOWS_PYTHON does not name Python's embeddable distribution for 64-bit Windows (.zip or "
    "folder)"))

NAME = "Compiled"
MAIN = "from Apps.Velmarode import helper\nhelper.done()\n"
HELPER = ("import os, sys\n\ndef done():\n    with open(os.path.join(os.path.dirname(sys.executable), 'ran.txt'), 'w') "
          "as file:\n        file.write('ran')\n")
# Never imported; compileall fails on it, and reaches it before the
# others (it lists a folder sorted), which it must compile all the same.
BROKEN = "def broken(:\n"
EPOCH = "1700000000"


@pytest.fixture(scope="module")
def folder(source_dir, launcher, tmp_path_factory):
    work = tmp_path_factory.mktemp("compiled")
    app = str(work / "app")
    write(os.path.join(app, "Apps", "Velmarode", "main.py"), MAIN)
    write(os.path.join(app, "Apps", "Velmarode", "helper.py"), HELPER)
    write(os.path.join(app, "Apps", "Velmarode", "broken.py"), BROKEN)
    out = str(work / NAME)
    result = subprocess.run([os.path.join(source_dir, "scripts", "bundle"), "--python", WINDOWS_PYTHON, "--app", app,
                             "--launcher", launcher, "--name", NAME, "--out", out], capture_output=True, text=True,
                            env=dict(os.environ, SOURCE_DATE_EPOCH=EPOCH))
    assert result.returncode == 0, result.stdout + result.stderr
    return out


def made(source_dir, command, *arguments):
    result = subprocess.run([os.path.join(source_dir, "scripts", command)] + list(arguments), capture_output=True,
                            text=True, env=dict(os.environ, SOURCE_DATE_EPOCH=EPOCH))
    assert result.returncode == 0, result.stdout + result.stderr


def compiled_state(installed, relative):
    """Whether the compiled file of an installed source is there and valid
    for it, read as Python 3.7 reads a timestamp or hash-checked one."""
    parent, _, base = relative.rpartition("/")
    cache = os.path.join(installed, parent, "__pycache__", base[:-3] + ".cpython-37.pyc")
    if not os.path.isfile(cache):
        return "missing"
    with open(cache, "rb") as file:
        header = file.read(16)
    flags, = struct.unpack("<I", header[4:8])
    if flags & 1:  # a hash-based one, checked against the source
        return "valid"
    mtime, size = struct.unpack("<II", header[8:16])
    stat = os.stat(os.path.join(installed, relative))
    return "valid" if (mtime, size) == (int(stat.st_mtime) & 0xFFFFFFFF, stat.st_size & 0xFFFFFFFF) else "stale"


def installed_and_removed(wine, installed, install, uninstall):
    """Installs, checks what was compiled and that the application starts,
    uninstalls; gives what the checks found."""
    result = install()
    assert result.returncode == 0, result.stdout + result.stderr
    states = {relative: compiled_state(installed, relative) for relative in
              ("Apps/Velmarode/main.py", "Apps/Velmarode/helper.py", "Apps/Velmarode/broken.py")}
    started = wine.run(windows(os.path.join(installed, NAME + ".exe")))
    ran = os.path.isfile(os.path.join(installed, "ran.txt"))
    if ran:
        os.remove(os.path.join(installed, "ran.txt"))
    result = uninstall()
    assert result.returncode == 0, result.stdout + result.stderr
    subprocess.run(["wineserver", "-w"], env=wine.environment)
    left = files_below(installed) if os.path.isdir(installed) else []
    return states, (started.returncode, ran), left


EXPECTED = {"Apps/Velmarode/main.py": "valid", "Apps/Velmarode/helper.py": "valid",
            "Apps/Velmarode/broken.py": "missing"}


def test_the_setup_program_compiles_what_it_installs_and_its_uninstaller_removes_it(source_dir, wine, folder,
                                                                                   tmp_path):
    setup = str(tmp_path / "setup.exe")
    made(source_dir, "installer", folder, "--name", NAME, "--version", "1.0", "--out", setup)
    target = "C:\\CompiledAtInstall"  # /D= takes no quotes, which Wine would add around a space
    installed = os.path.join(wine.prefix, "drive_c", "CompiledAtInstall")
    states, started, left = installed_and_removed(
        wine, installed, lambda: wine.run(windows(setup), "/S", "/D=" + target),
        lambda: wine.run(target + "\\uninstall.exe", "/S"))
    assert (states, started, left) == (EXPECTED, (0, True), [])


def test_a_per_machine_msi_compiles_what_it_installs_and_removes_it(source_dir, wine, folder, tmp_path):
    package = str(tmp_path / "per-machine.msi")
    made(source_dir, "msi", folder, "--name", NAME, "--version", "1.0", "--out", package, "--per-machine")
    installed = os.path.join(wine.prefix, "drive_c", "Program Files", NAME)
    states, started, left = installed_and_removed(
        wine, installed, lambda: wine.run("msiexec", "/i", windows(package), "/qn"),
        lambda: wine.run("msiexec", "/x", windows(package), "/qn"))
    assert (states, started, left) == (EXPECTED, (0, True), [])
