"""Documents and links as a user meets them, under Wine with a real Windows
interpreter: the setup program (/S) registers a file type and a URL scheme,
`start` on a document and on a link starts the application with what it
was given, a second start hands its document to the running one, and the
uninstaller removes exactly what was registered.

Debian's Wine 8 resolves `start` through the machine's classes alone, not
through HKCU\\Software\\Classes as Windows' merged HKEY_CLASSES_ROOT does:
the per-user keys are read back as installed, then copied into
HKLM\\Software\\Classes for Wine's ShellExecute.

It needs Python's embeddable distribution for 64-bit Windows, named by
LAUNCHER_TEST_WINDOWS_PYTHON; it is skipped without it, saying why.
"""
import os
import re
import signal
import subprocess
import time

import pytest

from conftest import make_wine
from shipped_folder import bundled, quietly, write
from velmarode_launcher.installers.associations import Associations, FileType
from velmarode_launcher.installers.nsis import make_nsis

NAME = "Velmarode Notes"
APP_ID = "VelmarodeNotes"
PROGID = "VelmarodeNotes.notes"
CLASSES = "HKCU\\Software\\Classes\\"
RUN_KEY = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run"
WINDOWS_PYTHON = os.environ.get("LAUNCHER_TEST_WINDOWS_PYTHON")
# Another program's registration of .vnote, made before the install.
OTHER = "Other.VNote"

pytestmark = pytest.mark.skipif(not WINDOWS_PYTHON, reason=(
    "LAUNCHER_TEST_WINDOWS_PYTHON does not name Python's embeddable distribution for 64-bit Windows (.zip or "
    "folder): the registrations start its pythonw.exe"))

# The application: writes what it was started with and what later starts
# handed it, a line at a time; the first instance stays while the file
# "linger" is there, until "stop" is.
MAIN = """import msvcrt, os, sys, time
import velmarode_instance
said = os.path.join(os.environ["LOCALAPPDATA"], "documents-test")
os.makedirs(said, exist_ok=True)
def say(line):
    # One instance at a time, by a lock on a file's first byte: the C
    # runtime appends by a seek to the end, then a write, so that two
    # instances appending at once overwrite each other's line.
    with open(os.path.join(said, "said.lock"), "a+b") as lock:
        lock.seek(0)
        msvcrt.locking(lock.fileno(), msvcrt.LK_LOCK, 1)
        try:
            with open(os.path.join(said, "said.txt"), "a", encoding="utf-8") as file:
                file.write(line + "\\n")
        finally:
            lock.seek(0)
            msvcrt.locking(lock.fileno(), msvcrt.LK_UNLCK, 1)
def handed(arguments):
    say("handed %d %s" % (os.getpid(), "|".join(arguments)))
first = velmarode_instance.claim(handed)
say("started %d %s %s" % (os.getpid(), first, "|".join(sys.argv[1:])))
if first and os.path.exists(os.path.join(said, "linger")):
    for _ in range(600):
        if os.path.exists(os.path.join(said, "stop")):
            break
        time.sleep(0.1)
"""


@pytest.fixture(scope="module")
def work(tmp_path_factory):
    return str(tmp_path_factory.mktemp("documents-windows"))


@pytest.fixture(scope="module")
def setup(launcher, work):
    folder = bundled(WINDOWS_PYTHON, launcher, os.path.join(work, "app"), os.path.join(work, NAME), NAME, MAIN,
                     one_instance=True)
    setup = os.path.join(work, "setup.exe")
    associations = Associations([FileType(".notes", "Notes document", content_type="application/x-notes"),
                                 FileType(".vnote", "Velmarode note")], ["notes"], start_on_login=True)
    quietly(make_nsis, folder, NAME, "1.0", setup, checked=True, associations=associations)
    return setup


@pytest.fixture(scope="module")
def wine(work):
    wine = make_wine(os.path.join(work, "wine"))
    yield wine
    wine.stop()


def query(wine, key):
    """The key's values below it, {(key, value name): value}, keys relative
    to `key` ("" itself), "" the default value; None when it is not there."""
    result = wine.run("reg", "query", key, "/s")
    if result.returncode != 0:
        return None
    values, current = {}, None
    for line in result.stdout.splitlines():
        if line.upper().startswith("HKEY_"):
            current = line.strip()[len(key.replace("HKCU", "HKEY_CURRENT_USER")):].lstrip("\\")
            continue
        match = re.match(r"^\s+(.*?)\s+(REG_\w+)\s*(.*?)\s*$", line)
        if match and current is not None:
            values[(current, "" if match.group(1) == "(Default)" else match.group(1))] = match.group(3)
    return values


def user(wine):
    users = os.path.join(wine.prefix, "drive_c", "users")
    return next(name for name in sorted(os.listdir(users)) if name != "Public")


def said(wine):
    return os.path.join(wine.prefix, "drive_c", "users", user(wine), "AppData", "Local", "documents-test")


def lines(wine):
    path = os.path.join(said(wine), "said.txt")
    if not os.path.exists(path):
        return []
    with open(path, encoding="utf-8") as file:
        return file.read().splitlines()


def wait_for(wine, count, seconds=60):
    """The application's lines once there are `count` of them."""
    for _ in range(seconds * 10):
        if len(lines(wine)) >= count:
            return lines(wine)
        time.sleep(0.1)
    return lines(wine)


def application_processes(wine):
    """The Linux process ids of the prefix's pythonw.exe processes."""
    found = []
    for entry in os.listdir("/proc"):
        try:
            with open("/proc/%s/cmdline" % entry, "rb") as file:
                command = file.read()
            with open("/proc/%s/environ" % entry, "rb") as file:
                environment = file.read().split(b"\0")
        except OSError:
            continue
        if b"pythonw.exe" in command.lower() and ("WINEPREFIX=" + wine.prefix).encode() in environment:
            found.append(int(entry))
    return found


def start_without_waiting(wine, document):
    """`start` on a document, returning as start does: the application's
    process, which stays, holds no pipe of the test's."""
    wine.run("start", "/unix", document, capture_output=False, stdout=subprocess.DEVNULL,
             stderr=subprocess.DEVNULL)


def mirror_into_machine_classes(wine, work, keys):
    """Copies the per-user keys into HKLM\\Software\\Classes, where Wine's
    ShellExecute looks."""
    for index, key in enumerate(keys):
        exported = os.path.join(work, "exported-%d.reg" % index)
        assert wine.run("reg", "export", CLASSES + key, "Z:" + exported.replace("/", "\\"), "/y").returncode == 0
        with open(exported, encoding="utf-16") as file:
            text = file.read().replace("[HKEY_CURRENT_USER\\", "[HKEY_LOCAL_MACHINE\\")
        with open(exported, "w", encoding="utf-16") as file:
            file.write(text)
        assert wine.run("reg", "import", "Z:" + exported.replace("/", "\\")).returncode == 0


@pytest.fixture(scope="module")
def installed(wine, setup, work):
    for key, value in (("." + "vnote", OTHER), (OTHER, "Another program's note")):
        assert wine.run("reg", "add", CLASSES + key, "/ve", "/d", value, "/f").returncode == 0
    result = wine.run("Z:" + setup.replace("/", "\\"), "/S")
    assert result.returncode == 0, result.stdout + result.stderr
    registered = {key: query(wine, CLASSES + key) for key in (
        ".notes", ".vnote", PROGID, "VelmarodeNotes.vnote", "notes", "Applications\\%s.exe" % NAME)}
    registered["capabilities"] = query(wine, "HKCU\\Software\\%s\\Capabilities" % NAME)
    registered["registered"] = query(wine, "HKCU\\Software\\RegisteredApplications")
    registered["run"] = query(wine, RUN_KEY)
    mirror_into_machine_classes(wine, work, [".notes", PROGID, "notes"])
    return registered


def folder_of(wine):
    return "C:\\users\\%s\\AppData\\Local\\Programs\\%s" % (user(wine), NAME)


def test_the_registrations_as_installed(wine, installed):
    folder = folder_of(wine)
    command = '"%s\\pythonw.exe" -m Apps.Velmarode.main "%%1"' % folder
    progid = installed[PROGID]
    assert progid[("", "")] == "Notes document"
    assert progid[("DefaultIcon", "")] == "%s\\%s.exe,0" % (folder, NAME)
    assert progid[("shell\\open\\command", "")] == command
    assert progid[("shell\\open", "FriendlyAppName")] == NAME
    assert progid[("", "AppUserModelID")] == APP_ID
    assert installed[".notes"][("", "")] == PROGID
    assert installed[".notes"][("", "Content Type")] == "application/x-notes"
    assert ("OpenWithProgids", PROGID) in installed[".notes"]
    scheme = installed["notes"]
    assert ("", "URL Protocol") in scheme and scheme[("shell\\open\\command", "")] == command
    assert installed["Applications\\%s.exe" % NAME][("", "FriendlyAppName")] == NAME
    assert installed["capabilities"][("FileAssociations", ".notes")] == PROGID
    assert installed["capabilities"][("URLAssociations", "notes")] == "notes"
    assert installed["registered"][("", NAME)] == "Software\\%s\\Capabilities" % NAME
    assert installed["run"][("", NAME)] == '"%s\\%s.exe"' % (folder, NAME)


def test_another_program_s_type_keeps_its_default_and_lists_the_application(installed):
    assert installed[".vnote"][("", "")] == OTHER
    assert ("OpenWithProgids", "VelmarodeNotes.vnote") in installed[".vnote"]


@pytest.fixture(scope="module")
def started(wine, installed, work):
    """`start` on a document, then on a link, each ending at once."""
    document = os.path.join(work, "first note.notes")
    write(document, "a note")
    wine.run("start", "/wait", "/unix", document)
    wine.run("start", "/wait", "notes://open?x=1&y=two words")
    return document, wait_for(wine, 2)


def test_start_on_a_document_and_on_a_link_gives_them_as_they_came(started):
    document, said_lines = started
    assert re.fullmatch(r"started \d+ True Z:\\.*\\first note\.notes", said_lines[0]), said_lines
    assert said_lines[0].endswith(document.replace("/", "\\"))
    assert re.fullmatch(r"started \d+ True notes://open\?x=1&y=two words", said_lines[1]), said_lines


@pytest.fixture(scope="module")
def second_start(wine, started, work):
    """The first instance stays; a second start with another document."""
    os.makedirs(said(wine), exist_ok=True)
    write(os.path.join(said(wine), "linger"), "")
    begun = len(lines(wine))
    start_without_waiting(wine, started[0])
    first = wait_for(wine, begun + 1)[begun]
    other = os.path.join(work, "second.notes")
    write(other, "another")
    wine.run("start", "/wait", "/unix", other)
    after = wait_for(wine, begun + 3)
    return first, after[begun + 1:], application_processes(wine)


def test_a_second_start_hands_its_document_to_the_first_and_ends(second_start):
    first, later, processes = second_start
    pid = first.split()[1]
    assert first.split()[2] == "True"
    assert sorted(line.split()[0] for line in later) == ["handed", "started"], later
    handed = next(line for line in later if line.startswith("handed"))
    assert handed.split()[1] == pid and handed.endswith("\\second.notes")
    assert next(line for line in later if line.startswith("started")).split()[2] == "False"
    assert len(processes) == 1, processes


@pytest.fixture(scope="module")
def after_kill(wine, second_start, work):
    for process in second_start[2]:
        os.kill(process, signal.SIGKILL)
    for _ in range(100):
        if not application_processes(wine):
            break
        time.sleep(0.1)
    begun = len(lines(wine))
    third = os.path.join(work, "third.notes")
    write(third, "third")
    start_without_waiting(wine, third)
    return wait_for(wine, begun + 1)[begun:]


def test_the_first_instance_killed_the_next_start_is_the_first(wine, after_kill):
    assert after_kill[0].split()[2] == "True" and after_kill[0].endswith("\\third.notes"), after_kill
    write(os.path.join(said(wine), "stop"), "")


@pytest.fixture(scope="module")
def uninstalled(wine, after_kill, installed):
    write(os.path.join(said(wine), "stop"), "")
    for _ in range(100):
        if not application_processes(wine):
            break
        time.sleep(0.1)
    folder = folder_of(wine)
    wine.run(folder + "\\uninstall.exe", "/S")
    for _ in range(100):
        if query(wine, CLASSES + PROGID) is None:
            break
        time.sleep(0.1)
    time.sleep(1)
    return {key: query(wine, key) for key in (
        CLASSES + ".notes", CLASSES + ".vnote", CLASSES + PROGID, CLASSES + "VelmarodeNotes.vnote", CLASSES + "notes",
        CLASSES + "Applications\\%s.exe" % NAME, "HKCU\\Software\\%s" % NAME, CLASSES + OTHER,
        "HKCU\\Software\\RegisteredApplications", RUN_KEY)}


def test_uninstall_removes_every_key_of_the_application_and_leaves_the_other_program_s(uninstalled):
    for key in (".notes", PROGID, "VelmarodeNotes.vnote", "notes", "Applications\\%s.exe" % NAME):
        assert uninstalled[CLASSES + key] is None, key
    assert uninstalled["HKCU\\Software\\%s" % NAME] is None
    assert uninstalled[CLASSES + ".vnote"] == {("", ""): OTHER}
    assert uninstalled[CLASSES + OTHER] == {("", ""): "Another program's note"}
    assert ("", NAME) not in (uninstalled["HKCU\\Software\\RegisteredApplications"] or {})
    assert ("", NAME) not in (uninstalled[RUN_KEY] or {})
