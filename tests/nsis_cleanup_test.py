"""The NSIS installer's icon, what it registers without a publisher, and
what its uninstaller removes beyond the files it installed, under Wine in a
prefix of this file's own: the setup program and the uninstaller carry the
launcher's icon, and uninstalling removes what Python compiled from the
installed .py files and the kit's data in %LOCALAPPDATA%\\NAME, and only
that."""
import os
import subprocess

import pytest

from icon_images import program_icons
from shipped_folder import files_below, run_script, shipped_folder, write

NAME = "Velmarode Cleanup"
TARGET = "C:\\NsisCleanup\\App"  # /D= takes it unquoted: no spaces


def run_installer(source_dir, folder, out, *options):
    return run_script(source_dir, "installer", [folder, "--out", out] + list(options))


@pytest.fixture(scope="module")
def work(tmp_path_factory):
    return str(tmp_path_factory.mktemp("nsis"))


@pytest.fixture(scope="module")
def shipped(source_dir, launcher, stand_in, python_fixtures, work):
    return shipped_folder(source_dir, launcher, stand_in, python_fixtures, work, NAME, "1.0",
                          {"Extra/helper.py": "\n"})


@pytest.fixture(scope="module")
def setup_program(source_dir, shipped, work):
    out = os.path.join(work, "setup.exe")
    status, lines = run_installer(source_dir, shipped, out, "--name", NAME, "--version", "1.0")
    assert status == 0, lines
    return out


@pytest.mark.parametrize("options, refusal", [
    (["--name", NAME, "--version", ""], "installer: --version is empty"),
    (["--name", NAME, "--version", "1.0\t"], "installer: --version holds a control character (U+0009)"),
    (["--name", "Other", "--version", "1.0"], "installer: the folder does not pass the check"),
    # Uninstalling would remove from %LOCALAPPDATA%\Temp, which is Windows'.
    (["--name", "Temp", "--version", "1.0"], 'installer: --name "Temp" names %LOCALAPPDATA%\\Temp, a folder that '
     "Windows or other applications keep"),
    # A line break would end the script's line and start another.
    (["--name", NAME, "--version", "1.0", "--publisher", "Velmarode\nSection"],
     "installer: --publisher holds a control character (U+000A)"),
    # And so would any other character that a reader of lines ends one at.
    (["--name", NAME, "--version", "1.0", "--publisher", "Velmarode\u2028Section"],
     "installer: --publisher holds a line separator (U+2028)"),
    (["--name", NAME, "--version", "1.0", "--copyright", "(c) 2026\x85Section"],
     "installer: --copyright holds a control character (U+0085)"),
    (["--name", NAME, "--version", "nightly"], "installer: --version nightly gives no Windows version numbers"),
    (["--name", NAME, "--version", "1.0", "--homepage", "ftp://demo.example/"],
     'installer: --homepage "ftp://demo.example/" is no http:// or https:// URL'),
    (["--name", NAME, "--version", "1.0", "--help-link", "https://demo.example/\nSection"],
     'installer: --help-link "https://demo.example/\\x0aSection" holds a space or a control character'),
    # makensis would cut a string of more than 1023 characters short.
    (["--name", NAME, "--version", "1.0", "--homepage", "https://demo.example/" + "a" * 1003],
     "installer: --homepage is 1024 characters long; the setup program's strings hold at most 1023"),
    (["--name", NAME, "--version", "1.0", "--publisher", "P" * 2000],
     "installer: --publisher is 2000 characters long"),
    (["--name", NAME, "--version", "1.0", "--license", "{work}/no-license"],
     "installer: --license names {work}/no-license, which is not there"),
    (["--name", NAME, "--version", "1.0", "--license", "{work}/latin-1"], "installer: --license: {work}/latin-1 is "
     "not UTF-8 text"),
    (["--name", NAME, "--version", "1.0", "--license", "{work}/huge"], "installer: --license: {work}/huge is "
     "larger than 1 MiB"),
])
def test_refusals_name_the_installers_options(source_dir, shipped, work, options, refusal):
    write(os.path.join(work, "latin-1"), b"Copyright \xa9 2026\n")
    write(os.path.join(work, "huge"), b"x" * (1024 * 1024 + 1))
    options = [option.replace("{work}", work) for option in options]
    refusal = refusal.replace("{work}", work)
    out = os.path.join(work, "refused.exe")
    status, lines = run_installer(source_dir, shipped, out, *options)
    assert status == 1 and lines[-1].startswith(refusal) and not os.path.exists(out), lines
    assert not any("--launcher" in line for line in lines), lines


@pytest.mark.parametrize("command", ["installer", "msi"])
def test_an_out_in_a_folder_that_does_not_exist_is_refused_first(source_dir, shipped, work, command):
    out = os.path.join(work, "none", "setup")
    status, lines = run_script(source_dir, command, [shipped, "--name", NAME, "--version", "1.0", "--out", out])
    assert (status, lines) == (1, ["%s: the folder %s of --out %s does not exist" % (command, os.path.dirname(out),
                                                                                     out)]), lines


def test_a_source_date_that_is_not_a_number_is_refused(source_dir, shipped, work):
    out = os.path.join(work, "dated.msi")
    result = subprocess.run([os.path.join(source_dir, "scripts", "msi"), shipped, "--name", NAME, "--version", "1.0",
                             "--out", out], capture_output=True, text=True,
                            env=dict(os.environ, SOURCE_DATE_EPOCH="1.7e9"))
    lines = (result.stdout + result.stderr).strip().splitlines()
    assert (result.returncode, lines[-1]) == (1, "msi: SOURCE_DATE_EPOCH 1.7e9 is not a number of seconds"), lines
    assert not os.path.exists(out)


def test_setup_and_uninstaller_carry_the_launchers_icon(wine, setup_program, launcher):
    assert program_icons(setup_program) == program_icons(launcher)
    result = wine.run(setup_program, "/S", "/D=" + TARGET)
    assert result.returncode == 0, result.stdout + result.stderr
    uninstaller = os.path.join(wine.prefix, "drive_c", "NsisCleanup", "App", "uninstall.exe")
    assert program_icons(uninstaller) == program_icons(launcher)


def local_folder(wine):
    users = os.path.join(wine.prefix, "drive_c", "users")
    return os.path.join(users, next(name for name in sorted(os.listdir(users)) if name != "Public"), "AppData",
                        "Local")


def test_without_publisher_or_pages_none_is_registered(wine, setup_program):
    """An empty Publisher would show as one in the list of installed programs."""
    result = wine.run("reg", "query", "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + NAME)
    assert result.returncode == 0 and "DisplayVersion" in result.stdout, result.stdout + result.stderr
    assert not any(value in result.stdout for value in ("Publisher", "URLInfoAbout", "HelpLink")), result.stdout


def test_uninstall_removes_the_compiled_files_of_what_it_installed(wine, setup_program):
    installed = os.path.join(wine.prefix, "drive_c", "NsisCleanup", "App")
    data = os.path.join(local_folder(wine), NAME)
    kits = ["updates/%s-2.0-setup.exe" % NAME, "updates/%s-1.0-to-2.0.delta" % NAME, "updates/.download-k2x9.part",
            "updates/velmarode_update_state.json",
            "logs/20260101-101010-123456-42.txt"]
    # What the application, or another that shares the folder, wrote: not the kit's to remove.
    own = ["logs/app.log", "settings.ini", "updates/Other App-1.0-setup.exe", "updates/notes.txt"]
    for relative in kits + own:
        write(os.path.join(data, relative), "written\n")
    ours = ["Apps/Velmarode/__pycache__/main.cpython-312.pyc", "Apps/Velmarode/__pycache__/main.cpython-312.opt-1.pyc",
            "Apps/Extra/__pycache__/helper.cpython-312.pyc"]
    added = ["Apps/Extra/__pycache__/mine.cpython-312.pyc", "Apps/Extra/helper.cpython-312.pyc", "settings.ini"]
    for relative in ours + added:
        write(os.path.join(installed, relative), "added\n")
    # Run in place (_?=), the uninstaller ends with its work and leaves only
    # itself: its removal of itself from a copy, which Wine 10 races, is the
    # installer test's.
    result = wine.run(TARGET + "\\uninstall.exe", "/S", "_?=" + TARGET)
    assert result.returncode == 0, result.stdout + result.stderr
    assert files_below(installed) == sorted(added + ["uninstall.exe"])
    assert not os.path.exists(os.path.join(installed, "Apps", "Velmarode"))
    # Of the kit's data, nothing; what the application wrote there stays.
    assert files_below(data) == sorted(own)


# Entries of the folder's list that reach outside it, each with the file
# outside the folder it names, relative to the folder's parent.
OUTSIDE_ENTRIES = [
    ("f..\\outside-1.txt", "outside-1.txt"),
    ("fsub\\..\\..\\outside-2.txt", "outside-2.txt"),
    ("fC:\\NsisCleanup\\outside-3.txt", "outside-3.txt"),
    ("f\\NsisCleanup\\outside-4.txt", "outside-4.txt"),
    ("f../outside-5.txt", "outside-5.txt"),
    ("f... \\outside-6.txt", "outside-6.txt"),
    ("f..\\outside-*.txt", "outside-7.txt"),
    ("d..\\kept-folder", "kept-folder/kept.txt"),
]


def test_the_uninstaller_removes_what_the_folder_s_list_names_and_nothing_outside_the_folder(wine, setup_program):
    """The list follows the folder (an update by delta writes it): read from
    there, each entry checked, so that a list that names a path outside the
    folder removes nothing there."""
    target = "C:\\NsisCleanup\\Listed"
    result = wine.run(setup_program, "/S", "/D=" + target)
    assert result.returncode == 0, result.stdout + result.stderr
    parent = os.path.join(wine.prefix, "drive_c", "NsisCleanup")
    installed = os.path.join(parent, "Listed")
    for _, outside in OUTSIDE_ENTRIES:
        write(os.path.join(parent, outside), "not the folder's\n")
    write(os.path.join(installed, "listed.txt"), "named by the list\n")
    listed = os.path.join(installed, "uninstall.list")
    with open(listed, "rb") as file:
        entries = file.read().decode("utf-16-le")
    with open(listed, "wb") as file:
        file.write((entries + "".join(entry + "\n" for entry, _ in OUTSIDE_ENTRIES) + "flisted.txt\n").encode(
            "utf-16-le"))
    result = wine.run(target + "\\uninstall.exe", "/S", "_?=" + target)
    assert result.returncode == 0, result.stdout + result.stderr
    assert files_below(installed) == ["uninstall.exe"]
    assert all(os.path.isfile(os.path.join(parent, outside)) for _, outside in OUTSIDE_ENTRIES), files_below(parent)
