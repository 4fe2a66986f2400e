"""The fault reporter in a folder that scripts/bundle makes of a real Windows
interpreter, started under Wine as the desktop starts the launcher (no
standard handles), with the message box looked for on a virtual screen.

It needs Python's embeddable distribution for 64-bit Windows (a .zip, or a
folder holding its python.exe), named by LAUNCHER_TEST_WINDOWS_PYTHON; Xvfb
and xdotool for the message box. Without them it is skipped, saying why.
"""
import os
import shutil
import subprocess
import time

import pytest

from conftest import built, make_wine, virtual_screen
from shipped_folder import read, windows, write

NAME = "Faulty App"
APP_ID = "Velmarode.FaultyApp"
WINDOWS_PYTHON = os.environ.get("LAUNCHER_TEST_WINDOWS_PYTHON")

pytestmark = pytest.mark.skipif(not WINDOWS_PYTHON, reason=(
    "LAUNCHER_TEST_WINDOWS_PYTHON does not name Python's embeddable distribution for 64-bit Windows (.zip or "
    "folder): the reporter runs only in a real interpreter"))

# What the application does, as FAULT_CASE says.
MAIN = """import os, sys
case = os.environ.get("FAULT_CASE")
if case == "raise":
    import importlib
    importlib.import_module("a_module_that_is_" + "not_shipped")  # out of the check's sight
elif case == "exit":
    sys.exit(3)
elif case == "crash":
    __import__("importlib").import_module(".crasher", __package__)  # shipped after the check, out of its sight
elif case == "app id":
    import ctypes
    value = ctypes.c_wchar_p()
    result = ctypes.windll.shell32.GetCurrentProcessExplicitAppUserModelID(ctypes.byref(value))
    with open("app-id.txt", "w") as file:
        file.write(value.value if result == 0 else "error %#x" % (result & 0xFFFFFFFF))
"""
LAST_LINE = "ModuleNotFoundError: No module named 'a_module_that_is_not_shipped'"


@pytest.fixture(scope="module")
def folder(source_dir, launcher, tmp_path_factory):
    work = str(tmp_path_factory.mktemp("fault-report"))
    write(os.path.join(work, "app", "Apps", "Velmarode", "main.py"), MAIN)
    out = os.path.join(work, NAME)
    result = subprocess.run([os.path.join(source_dir, "scripts", "bundle"), "--python", WINDOWS_PYTHON, "--app",
                             os.path.join(work, "app"), "--launcher", launcher, "--name", NAME, "--app-id", APP_ID,
                             "--out", out], capture_output=True, text=True)
    assert result.returncode == 0, result.stdout + result.stderr
    # After the bundle's check, which would judge it: it imports no Python DLL.
    shutil.copyfile(built(os.path.join("tests", "bundle_fixture", "crasher.pyd")),
                    os.path.join(out, "Apps", "Velmarode", "crasher.pyd"))
    return out


@pytest.fixture(scope="module")
def screen():
    """A virtual screen for Wine's windows: its DISPLAY."""
    yield from virtual_screen("xdotool")


@pytest.fixture(scope="module")
def wine(tmp_path_factory, screen):
    """The prefix, every program of it on the virtual screen: its desktop is
    made by whichever program starts its wineserver, and a desktop made
    without a display would keep the message box off the screen."""
    wine = make_wine(str(tmp_path_factory.mktemp("wine")), screen)
    yield wine
    wine.stop()


class Desktop:
    """The launcher started as the desktop starts it, in the test's prefix."""

    def __init__(self, wine, folder, display):
        self.wine, self.folder, self.display = wine, folder, display
        users = os.path.join(wine.prefix, "drive_c", "users")
        user = next(name for name in sorted(os.listdir(users)) if name != "Public")
        self.logs = os.path.join(users, user, "AppData", "Local", NAME, "logs")

    def start(self, case, **environment):
        starter = built(os.path.join("tests", "bundle_fixture", "desktop_start.exe"))
        return subprocess.Popen(["wine", starter, windows(os.path.join(self.folder, NAME + ".exe"))],
                                env=dict(self.wine.environment, DISPLAY=self.display, FAULT_CASE=case, **environment),
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def windows_titled(self, title):
        found = subprocess.run(["xdotool", "search", "--name", "^%s$" % title], capture_output=True, text=True,
                               env=dict(os.environ, DISPLAY=self.display))
        return found.stdout.split()

    def reports(self):
        return sorted(os.listdir(self.logs)) if os.path.isdir(self.logs) else []

    def clear(self):
        shutil.rmtree(self.logs, ignore_errors=True)


@pytest.fixture
def desktop(wine, folder, screen):
    # A crash would otherwise wait on Wine's crash dialog, which no one closes.
    wine.run("reg", "add", "HKCU\\Software\\Wine\\WineDbg", "/v", "ShowCrashDialog", "/t", "REG_DWORD", "/d", "0",
             "/f")
    desktop = Desktop(wine, folder, screen)
    desktop.clear()
    return desktop


def wait_for_window(desktop, process, seconds=60):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline and process.poll() is None:
        if desktop.windows_titled(NAME):
            return True
        time.sleep(0.2)
    return False


def test_an_exception_at_a_desktop_start_shows_one_box_and_leaves_a_report(desktop):
    process = desktop.start("raise")
    assert wait_for_window(desktop, process), "no window titled %s appeared" % NAME
    # Return closes the box once it has the keyboard's focus, which a busy machine gives it late.
    deadline = time.monotonic() + 60
    while process.poll() is None and time.monotonic() < deadline:
        subprocess.run(["xdotool", "key", "Return"], env=dict(os.environ, DISPLAY=desktop.display))
        time.sleep(0.5)
    assert process.wait(timeout=5) == 1
    reports = desktop.reports()
    assert len(reports) == 1, reports
    text = read(os.path.join(desktop.logs, reports[0])).decode("utf-8")
    assert "Traceback (most recent call last):" in text and text.rstrip().endswith(LAST_LINE), text


def test_without_the_dialog_no_window_appears(desktop):
    process = desktop.start("raise", LAUNCHER_FAULT_DIALOG="0")
    assert process.wait(timeout=60) == 1
    assert desktop.windows_titled(NAME) == [] and len(desktop.reports()) == 1


def test_with_a_standard_error_the_traceback_is_printed_there_and_no_box_shown(wine, folder, desktop):
    result = wine.run(windows(os.path.join(folder, NAME + ".exe")),
                      environment=dict(FAULT_CASE="raise", DISPLAY=desktop.display))
    assert result.returncode == 1 and result.stderr.rstrip().endswith(LAST_LINE), result.stderr
    assert "Traceback (most recent call last):" in result.stderr and len(desktop.reports()) == 1
    assert desktop.windows_titled(NAME) == []


def test_system_exit_keeps_its_status_and_leaves_no_report(desktop):
    assert desktop.start("exit").wait(timeout=60) == 3
    assert desktop.reports() == []


def test_a_crash_in_an_extension_module_leaves_the_python_traceback(desktop):
    assert desktop.start("crash").wait(timeout=60) != 0
    reports = desktop.reports()
    assert len(reports) == 1, reports
    text = read(os.path.join(desktop.logs, reports[0])).decode("utf-8", "replace")
    assert "Windows fatal exception: access violation" in text and "main.py" in text, text


def test_ten_reports_are_kept(desktop):
    old = ["20240101-0000%02d-000000-%d.txt" % (second, 100 + second) for second in range(12)]
    for name in old:
        write(os.path.join(desktop.logs, name), "an old report\n")
    assert desktop.start("raise", LAUNCHER_FAULT_DIALOG="0").wait(timeout=60) == 1
    reports = desktop.reports()
    assert len(reports) == 10 and reports[:9] == old[-9:], reports


def test_the_process_carries_the_app_id(folder, desktop):
    assert desktop.start("app id").wait(timeout=60) == 0
    got = read(os.path.join(folder, "app-id.txt")).decode()
    if got == "error 0x80004001":
        pytest.skip("Wine does not implement GetCurrentProcessExplicitAppUserModelID (E_NOTIMPL), so the process's "
                    "AppUserModelID cannot be read back here")
    assert got == APP_ID
    assert desktop.reports() == []
