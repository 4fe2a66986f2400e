"""Projects that keep their own layout, shipped with scripts/ship and started
through their launcher under Wine with the real interpreter: one names its
entry in [tool.velmarode-launcher] entry (a module, run as python -m runs
it), the other in [project.gui-scripts] (a function, its return value the
exit status). Each fails with a traceback naming its own file; the
application reads its own version from its dist-info as a Python 3.7
reader does (3.7 has no importlib.metadata); and a window of the
application shows the launcher's icon from NAME.ico, read back under Xvfb
from the window's _NET_WM_ICON, which Wine sets from the window's icon.

It needs Python's embeddable distribution for 64-bit Windows as a .zip,
named by LAUNCHER_TEST_WINDOWS_PYTHON; it is skipped without it."""
import os
import shutil
import subprocess
import time
import zipfile

import pytest

from conftest import make_wine, virtual_screen
from shipped_folder import copy_of_the_kit, windows, write

WINDOWS_PYTHON = os.environ.get("LAUNCHER_TEST_WINDOWS_PYTHON")

pytestmark = pytest.mark.skipif(not WINDOWS_PYTHON or not zipfile.is_zipfile(WINDOWS_PYTHON), reason=(
    "LAUNCHER_TEST_WINDOWS_PYTHON does not name Python's embeddable distribution for 64-bit Windows (.zip)"))

# The launcher's icon is made from a PNG of one colour: every pixel of the
# window's icon must be it, as ARGB.
COLOUR = (0x20, 0xC0, 0x40)
ARGB = 0xFF000000 | COLOUR[0] << 16 | COLOUR[1] << 8 | COLOUR[2]
TITLE = "Greeter icon"
# The sizes of the window's icons, as Wine gives them in _NET_WM_ICON.
SIZES = [(16, 16), (32, 32)]

# The application's own version as the dist-info gives it, found on the
# search path as importlib_metadata finds it on 3.7.
VERSIONS = '''import email.parser
import os
import re
import sys


def own_version(name):
    wanted = re.sub(r"[-_.]+", "_", name).lower() + "-"
    for entry in sys.path:
        for info in sorted(os.listdir(entry)) if os.path.isdir(entry) else []:
            if info.lower().startswith(wanted) and info.endswith(".dist-info"):
                with open(os.path.join(entry, info, "METADATA"), encoding="utf-8") as file:
                    return email.parser.Parser().parse(file)["Version"]
    return None


def fail():
    raise LookupError("the greeter's own error")
'''

# A window made with the Windows API alone (the embeddable distribution has
# no tkinter), its icons loaded from NAME.ico beside python.exe as an
# application's toolkit loads it; open until the test asks it to close.
WINDOW = '''import ctypes
import os
import sys
import time
from ctypes import wintypes

user32 = ctypes.WinDLL("user32")
user32.LoadImageW.argtypes = [wintypes.HINSTANCE, wintypes.LPCWSTR, wintypes.UINT, ctypes.c_int, ctypes.c_int,
                              wintypes.UINT]
user32.LoadImageW.restype = wintypes.HANDLE
user32.CreateWindowExW.argtypes = [wintypes.DWORD, wintypes.LPCWSTR, wintypes.LPCWSTR, wintypes.DWORD] + [
    ctypes.c_int] * 4 + [wintypes.HWND, wintypes.HMENU, wintypes.HINSTANCE, wintypes.LPVOID]
user32.CreateWindowExW.restype = wintypes.HWND
user32.SendMessageW.argtypes = [wintypes.HWND, wintypes.UINT, wintypes.WPARAM, wintypes.LPARAM]
user32.PeekMessageW.argtypes = [ctypes.POINTER(wintypes.MSG), wintypes.HWND, wintypes.UINT, wintypes.UINT,
                                wintypes.UINT]
user32.DispatchMessageW.argtypes = [ctypes.POINTER(wintypes.MSG)]


def show(title, icon_name):
    folder = os.path.dirname(sys.executable)
    window = user32.CreateWindowExW(0, "STATIC", title, 0x00CF0000 | 0x10000000, 50, 50, 300, 200, None, None,
                                    None, None)
    for which, size in ((1, 32), (0, 16)):  # ICON_BIG, ICON_SMALL
        icon = user32.LoadImageW(None, os.path.join(folder, icon_name), 1, size, size, 0x10)  # LR_LOADFROMFILE
        if not icon:
            return 5
        user32.SendMessageW(window, 0x80, which, icon)  # WM_SETICON
    message = wintypes.MSG()
    end = time.time() + 120
    while time.time() < end and not os.path.exists(os.path.join(folder, "close-window")):
        while user32.PeekMessageW(ctypes.byref(message), None, 0, 0, 1):
            user32.DispatchMessageW(ctypes.byref(message))
        time.sleep(0.05)
    return 0
'''

PROJECTS = {
    # A module entry: src/greeter/__main__.py, run as python -m greeter runs it.
    "greeter": {
        "pyproject.toml": '[project]\nname = "greeter-app"\nversion = "1.5.0"\n\n[tool.velmarode-launcher]\n'
                          'python = "interpreter/python.zip"\nentry = "greeter"\napp = "src"\nicon = "icon.png"\n'
                          "installers = []\n",
        "src/greeter/__init__.py": "",
        "src/greeter/versions.py": VERSIONS,
        "src/greeter/window.py": WINDOW,
        "src/greeter/__main__.py": 'import os\nimport sys\n\nfrom greeter import versions, window\n\n'
                                   'case = os.environ.get("APP_CASE")\nif case == "version":\n'
                                   '    print(sys.version_info[:2] >= (3, 8), versions.own_version("greeter-app"))\n'
                                   'elif case == "window":\n    sys.exit(window.show(%r, "greeter-app.ico"))\n'
                                   "else:\n    versions.fail()\n" % TITLE,
    },
    # A gui-script: a function, called, its return value the exit status.
    "viewer": {
        "pyproject.toml": '[project]\nname = "viewer"\nversion = "2.0"\n\n[project.gui-scripts]\n'
                          'viewer = "viewer.main:start"\n\n[tool.velmarode-launcher]\n'
                          'python = "interpreter/python.zip"\ninstallers = []\n',
        "src/viewer/__init__.py": "",
        "src/viewer/main.py": 'import os\n\n\ndef start():\n    if os.environ.get("APP_CASE") == "status":\n'
                              "        return 4\n    raise LookupError(\"the viewer's own error\")\n",
    },
}


@pytest.fixture(scope="module")
def shipped(source_dir, tmp_path_factory):
    """{project: its shipped folder}, each made by scripts/ship of a copy of
    the kit."""
    work = str(tmp_path_factory.mktemp("application"))
    kit = copy_of_the_kit(source_dir, os.path.join(work, "kit"))
    folders = {}
    for name, files in PROJECTS.items():
        project = os.path.join(work, name)
        for relative, text in files.items():
            write(os.path.join(project, relative), text)
        os.makedirs(os.path.join(project, "interpreter"))
        shutil.copyfile(WINDOWS_PYTHON, os.path.join(project, "interpreter", "python.zip"))
        subprocess.run(["convert", "-size", "256x256", "xc:#%02x%02x%02x" % COLOUR, os.path.join(project, "icon.png")],
                       check=True)
        result = subprocess.run([os.path.join(kit, "scripts", "ship"), project], capture_output=True, text=True,
                                env=dict(os.environ, SOURCE_DATE_EPOCH="1700000000"))
        assert result.returncode == 0, result.stdout + result.stderr
        dist = os.path.join(project, "dist")
        folders[name] = os.path.join(dist, next(entry for entry in os.listdir(dist) if os.path.isdir(
            os.path.join(dist, entry))))
    return folders


@pytest.fixture(scope="module")
def screen():
    """A virtual screen for Wine's windows: its DISPLAY."""
    yield from virtual_screen("xprop")


@pytest.fixture(scope="module")
def wine(tmp_path_factory, screen):
    """The prefix, every program of it on the virtual screen: its desktop is
    made by whichever program starts its wineserver, and on a busy machine
    that may be one of the tests before the window's."""
    wine = make_wine(str(tmp_path_factory.mktemp("wine")), screen)
    yield wine
    wine.stop()


def start(wine, folder, launcher, case=None, **environment):
    """The launcher started with its standard output a pipe, the fault
    reporter's box left out, so that the traceback goes to standard error."""
    return wine.run(windows(os.path.join(folder, launcher)), environment=dict(
        APP_CASE=case or "", LAUNCHER_FAULT_DIALOG="0", **environment))


# (project, launcher, the frames its traceback names, the error last)
@pytest.mark.parametrize("project, launcher, frames, error", [
    ("greeter", "greeter-app.exe", ['greeter\\__main__.py", line 12, in <module>',
                                    'greeter\\versions.py", line 18, in fail'],
     "LookupError: the greeter's own error"),
    ("viewer", "viewer.exe", ['viewer\\main.py", line 7, in start'], "LookupError: the viewer's own error"),
], ids=["entry", "gui-scripts"])
def test_the_project_s_traceback_names_its_own_files(wine, shipped, project, launcher, frames, error):
    folder = shipped[project]
    result = start(wine, folder, launcher)
    assert result.returncode == 1, result.stdout + result.stderr
    assert result.stderr.strip().endswith(error), result.stderr
    for frame in frames:
        assert 'File "%s\\%s' % (windows(folder), frame) in result.stderr, result.stderr


def test_a_gui_script_s_return_value_is_the_exit_status(wine, shipped):
    result = start(wine, shipped["viewer"], "viewer.exe", "status")
    assert result.returncode == 4, result.stdout + result.stderr


def test_the_application_reads_its_own_version_at_run_time(wine, shipped):
    result = start(wine, shipped["greeter"], "greeter-app.exe", "version")
    assert (result.returncode, result.stdout.strip()) == (0, "False 1.5.0"), result.stderr


def window_icons(display, title):
    """The icons of the X window of that title, from _NET_WM_ICON, as
    {(width, height): [ARGB pixels]}; {} while there is no such window."""
    shown = subprocess.run(["xprop", "-name", title, "-notype", "-f", "_NET_WM_ICON", "32c", "_NET_WM_ICON"],
                           capture_output=True, text=True, env=dict(os.environ, DISPLAY=display))
    if shown.returncode != 0 or " = " not in shown.stdout:
        return {}
    numbers = [int(number) for number in shown.stdout.split(" = ", 1)[1].replace(",", " ").split()]
    icons = {}
    while len(numbers) >= 2:
        width, height = numbers[:2]
        icons[(width, height)] = numbers[2:2 + width * height]
        numbers = numbers[2 + width * height:]
    return icons


def test_the_application_s_window_shows_the_launcher_s_icon(wine, shipped, screen):
    folder = shipped["greeter"]
    started = subprocess.Popen(["wine", windows(os.path.join(folder, "greeter-app.exe"))], env=dict(
        wine.environment, APP_CASE="window", LAUNCHER_FAULT_DIALOG="0"),
        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        icons = {}
        deadline = time.monotonic() + 90
        # The application sets the large icon, then the small one: on a busy
        # machine the window may be read between the two.
        while sorted(icons) != SIZES and started.poll() is None and time.monotonic() < deadline:
            time.sleep(0.5)
            icons = window_icons(screen, TITLE)
    finally:
        write(os.path.join(folder, "close-window"))
        output, errors = started.communicate(timeout=60)
        os.remove(os.path.join(folder, "close-window"))
    assert started.returncode == 0, errors
    assert sorted(icons) == SIZES, icons.keys()
    for size, pixels in icons.items():
        assert set(pixels) == {ARGB}, "the %dx%d icon is not the launcher's" % size
