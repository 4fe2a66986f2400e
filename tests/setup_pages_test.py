"""The setup program and its uninstaller as a user meets them on a screen,
under Wine on a virtual screen (Xvfb), with a real Windows interpreter in
the folder: each page, taken as a picture into the build folder's
tests/setup-program-pages; Run NAME on the finish page; the prompt while
the application runs, its Cancel and its Retry; the values registered; and
what uninstalling removes of %LOCALAPPDATA%\\NAME.

The steps follow one another as a user's would, in one fixture that
records what the tests then check. It needs Python's embeddable
distribution for 64-bit Windows, named by LAUNCHER_TEST_WINDOWS_PYTHON, and
Xvfb, xdotool and ImageMagick's import; without them it is skipped.
"""
import contextlib
import io
import os
import re
import shutil
import subprocess
import time
from types import SimpleNamespace

import pefile
import pytest
from PIL import Image, ImageChops

from conftest import BUILD_DIR, make_wine, virtual_screen
from shipped_folder import bundled, files_below, quietly, write
from velmarode_launcher.installers.associations import Associations
from velmarode_launcher.installers.nsis import make_nsis

NAME = "Pages Demo"
KEY = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + NAME
RUN_KEY = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run"
PROMPT = "Pages Demo is running. Close it, then choose Retry."
WINDOWS_PYTHON = os.environ.get("LAUNCHER_TEST_WINDOWS_PYTHON")
PICTURES = os.path.join(BUILD_DIR, "tests", "setup-program-pages")
LICENSE = "MIT License\n\nCopyright (c) 2026 Pages Test\n\nPermission is hereby granted, free of charge, ...\n"

pytestmark = pytest.mark.skipif(not WINDOWS_PYTHON, reason=(
    "LAUNCHER_TEST_WINDOWS_PYTHON does not name Python's embeddable distribution for 64-bit Windows (.zip or "
    "folder): the pages are seen with a real interpreter installed"))

# The application: it says that it started, runs until it is released, and
# says that it ended.
MAIN = """import os, time
said = os.path.join(os.environ["LOCALAPPDATA"], "pages-test")
os.makedirs(said, exist_ok=True)
with open(os.path.join(said, "started"), "a") as file:
    file.write("started\\n")
while not os.path.exists(os.path.join(said, "release")):
    time.sleep(0.1)
with open(os.path.join(said, "ended"), "a") as file:
    file.write("ended\\n")
"""


class Desktop:
    """The prefix's windows on the virtual screen: found by title, given
    keys, taken as pictures."""

    def __init__(self, wine, display):
        self.wine, self.display = wine, display
        self.environment = dict(os.environ, DISPLAY=display)
        users = os.path.join(wine.prefix, "drive_c", "users")
        user = next(name for name in sorted(os.listdir(users)) if name != "Public")
        self.local = os.path.join(users, user, "AppData", "Local")
        self.installed = os.path.join(self.local, "Programs", NAME)
        self.installed_windows = "C:\\users\\%s\\AppData\\Local\\Programs\\%s" % (user, NAME)
        self.said = os.path.join(self.local, "pages-test")

    def tool(self, *arguments):
        return subprocess.run(list(arguments), capture_output=True, text=True, env=self.environment, timeout=60)

    def windows_titled(self, start):
        found = self.tool("xdotool", "search", "--name", "^" + start)
        return [window for window in found.stdout.split() if self.tool("xwininfo", "-id", window).stdout.find(
            "Map State: IsViewable") >= 0]

    def new_window(self, start, besides=(), seconds=90):
        """The first viewable window whose title starts so, other than those
        `besides`."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            found = [window for window in self.windows_titled(start) if window not in besides]
            if found:
                return found[0]
            time.sleep(0.3)
        raise AssertionError("no window titled %s appeared" % start)

    def title(self, window):
        return self.tool("xdotool", "getwindowname", window).stdout.rstrip("\n")

    def pixels(self, window):
        result = subprocess.run(["import", "-window", window, "png:-"], capture_output=True, env=self.environment,
                                timeout=60)
        return Image.open(io.BytesIO(result.stdout)).convert("RGB") if result.returncode == 0 else None

    def picture(self, window, name):
        os.makedirs(PICTURES, exist_ok=True)
        path = os.path.join(PICTURES, name + ".png")
        subprocess.run(["import", "-window", window, "-strip", path], env=self.environment, check=True, timeout=60)
        return path

    def press(self, window, key, changes=True, seconds=60):
        """The key to the window, which has the focus; with `changes`, waits
        until the window shows something else, and a second after."""
        before = self.pixels(window) if changes else None
        self.tool("xdotool", "windowfocus", "--sync", window)
        self.tool("xdotool", "key", key)
        deadline = time.monotonic() + seconds
        while changes and time.monotonic() < deadline:
            time.sleep(0.3)
            now = self.pixels(window)
            if now is None or before is None or ImageChops.difference(before, now).getbbox() is not None:
                time.sleep(1)
                return
        if changes:
            raise AssertionError("the window did not change after %s" % key)

    def wait_for(self, check, what, seconds=120):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if check():
                return
            time.sleep(0.3)
        raise AssertionError("%s did not happen" % what)

    def said_lines(self, name):
        path = os.path.join(self.said, name)
        with contextlib.suppress(OSError), open(path) as file:
            return len(file.read().splitlines())
        return 0

    def start_on_login(self):
        """The Run value of the application, None without one."""
        result = self.wine.run("reg", "query", RUN_KEY, "/v", NAME)
        found = re.search(r"^\s+%s\s+REG_SZ\s+(.*?)\s*$" % re.escape(NAME), result.stdout, re.MULTILINE)
        return found.group(1) if result.returncode == 0 and found else None

    def registry(self):
        result = self.wine.run("reg", "query", KEY)
        values = {}
        for line in result.stdout.splitlines():
            parts = line.strip().split(None, 2) if line.startswith(" ") else []
            if len(parts) >= 2 and parts[1].startswith("REG_"):
                values[parts[0]] = parts[2] if len(parts) == 3 else ""
        return values


@pytest.fixture(scope="module")
def screen():
    yield from virtual_screen("xdotool", "xwininfo")


@pytest.fixture(scope="module")
def work(tmp_path_factory):
    return str(tmp_path_factory.mktemp("setup-pages"))


@pytest.fixture(scope="module")
def setup_program(launcher, work):
    folder = bundled(WINDOWS_PYTHON, launcher, os.path.join(work, "app"), os.path.join(work, NAME), NAME, MAIN)
    license_file = os.path.join(work, "LICENSE")
    write(license_file, LICENSE)
    setup = os.path.join(work, NAME + "-1.0-setup.exe")
    quietly(make_nsis, folder, NAME, "1.0", setup, publisher="Pages Test", checked=True, license_files=[license_file],
            homepage="https://pages.example/", help_link="https://pages.example/docs", copyright="(c) 2026 Pages Test",
            associations=Associations(start_on_login=True))
    return setup


@pytest.fixture(scope="module")
def desktop(work, screen):
    if shutil.which("import") is None:
        pytest.skip("import is not installed (Debian package imagemagick)")
    wine = make_wine(os.path.join(work, "wine"), screen)
    yield Desktop(wine, screen)
    wine.stop()


def start(desktop, program, *arguments):
    return subprocess.Popen(["wine", program] + list(arguments), env=desktop.wine.environment,
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def to_the_folder_page(desktop, setup, pictures=None):
    """The setup program started, through its welcome and license pages to
    the folder's, each taken as a picture into the list `pictures` (None:
    none); gives its process and window."""
    process = start(desktop, setup)
    window = desktop.new_window("%s 1.0 Setup" % NAME)
    for name in ("setup-1-welcome", "setup-2-license", "setup-3-folder"):
        if pictures is not None:
            pictures.append(desktop.picture(window, name))
        if not name.endswith("folder"):
            desktop.press(window, "Return")  # Next, then I Agree
    return process, window


def modified(path):
    with contextlib.suppress(OSError):
        return os.stat(path).st_mtime
    return None


def release_the_application(desktop):
    ended = desktop.said_lines("ended")
    write(os.path.join(desktop.said, "release"), "")
    desktop.wait_for(lambda: desktop.said_lines("ended") > ended, "the application's end")
    desktop.wine.run("cmd", "/c", "exit")  # the launcher, its parent, ends right after it
    time.sleep(1)


def close_the_uninstaller(desktop, window):
    """Close on the uninstaller's last page, pressed again while its window
    stays: on a loaded machine the key can come before the page takes it,
    and the uninstaller would then wait for a user."""
    for _ in range(5):
        desktop.press(window, "Return", changes=False)
        with contextlib.suppress(AssertionError):
            desktop.wait_for(lambda: window not in desktop.windows_titled("%s 1.0 Uninstall" % NAME),
                             "the uninstaller's end", seconds=15)
            return
    raise AssertionError("the uninstaller's window stayed after Close")


@pytest.fixture(scope="module")
def seen(desktop, setup_program):
    """Installed through the pages, started by Run NAME; installed again while
    it runs: Cancel, then Retry once it is closed; then the uninstaller while
    it runs, with the kit's data of the application beside it."""
    found = SimpleNamespace(pictures=[])
    process, window = to_the_folder_page(desktop, setup_program, found.pictures)
    found.title = desktop.title(window)
    desktop.press(window, "Return")  # Install
    desktop.wait_for(lambda: os.path.isfile(os.path.join(desktop.installed, "uninstall.exe")), "the installation")
    time.sleep(2)
    found.pictures.append(desktop.picture(window, "setup-4-progress"))
    desktop.press(window, "Return")
    found.pictures.append(desktop.picture(window, "setup-5-finish"))
    desktop.press(window, "Return", changes=False)  # Finish, with Run NAME checked
    found.first_status = process.wait(timeout=60)
    desktop.wait_for(lambda: desktop.said_lines("started") == 1, "the start by Run NAME")
    found.registry = desktop.registry()
    found.login = desktop.start_on_login()

    # Again while it runs: the prompt, and Cancel.
    before = {path: os.stat(os.path.join(desktop.installed, path)).st_mtime for path in files_below(desktop.installed)}
    process, window = to_the_folder_page(desktop, setup_program)
    desktop.press(window, "Return", changes=False)  # Install
    prompt = desktop.new_window("%s 1.0 Setup" % NAME, besides=[window])
    found.prompt_title = desktop.title(prompt)
    found.pictures.append(desktop.picture(prompt, "setup-6-running"))
    desktop.press(prompt, "Escape", changes=False)
    found.cancel_status = process.wait(timeout=60)
    found.unchanged = before == {path: os.stat(os.path.join(desktop.installed, path)).st_mtime
                                 for path in files_below(desktop.installed)}

    # And Retry, once the application is closed.
    process, window = to_the_folder_page(desktop, setup_program)
    desktop.press(window, "Return", changes=False)
    prompt = desktop.new_window("%s 1.0 Setup" % NAME, besides=[window])
    release_the_application(desktop)
    found.logs_after_a_clean_run = os.path.exists(os.path.join(desktop.local, NAME))
    desktop.press(prompt, "Return", changes=False)  # Retry
    desktop.wait_for(lambda: modified(os.path.join(desktop.installed, "uninstall.exe")) not in (
        None, before["uninstall.exe"]), "the installation after Retry")
    time.sleep(2)
    desktop.press(window, "Return")  # Next, to the finish page
    desktop.press(window, "Return", changes=False)  # Finish: the application starts and, released, ends
    found.retry_status = process.wait(timeout=60)
    desktop.wait_for(lambda: desktop.said_lines("ended") == 2, "the start after Retry")

    # The uninstaller while the application runs, beside the kit's data.
    os.remove(os.path.join(desktop.said, "release"))
    started = desktop.said_lines("started")
    running = start(desktop, os.path.join(desktop.installed, NAME + ".exe"))
    desktop.wait_for(lambda: desktop.said_lines("started") > started, "the application's start")
    data = os.path.join(desktop.local, NAME)
    write(os.path.join(data, "updates", NAME + "-2.0-setup.exe"), "a download\n")
    write(os.path.join(data, "logs", "20260101-101010-123456-42.txt"), "a report\n")
    start(desktop, os.path.join(desktop.installed, "uninstall.exe"))
    window = desktop.new_window("%s 1.0 Uninstall" % NAME)
    found.pictures.append(desktop.picture(window, "uninstall-1-confirm"))
    desktop.press(window, "Return", changes=False)  # Uninstall
    prompt = desktop.new_window("%s 1.0 Uninstall" % NAME, besides=[window])
    found.pictures.append(desktop.picture(prompt, "uninstall-2-running"))
    found.still_installed = os.path.isfile(os.path.join(desktop.installed, NAME + ".exe"))
    release_the_application(desktop)
    running.wait(timeout=60)
    desktop.press(prompt, "Return", changes=False)  # Retry
    desktop.wait_for(lambda: not os.path.exists(os.path.join(desktop.installed, NAME + ".exe")), "the uninstall")
    time.sleep(2)
    found.pictures.append(desktop.picture(window, "uninstall-3-progress"))
    close_the_uninstaller(desktop, window)
    subprocess.run(["wineserver", "-w"], env=desktop.wine.environment, timeout=120)
    found.left = [path for path in (desktop.installed, data) if os.path.exists(path)]
    found.registry_after = desktop.registry()
    found.login_after = desktop.start_on_login()
    return found


def test_each_page_is_taken_as_a_picture(seen):
    names = [os.path.basename(path) for path in seen.pictures]
    assert names == ["setup-1-welcome.png", "setup-2-license.png", "setup-3-folder.png", "setup-4-progress.png",
                     "setup-5-finish.png", "setup-6-running.png", "uninstall-1-confirm.png",
                     "uninstall-2-running.png", "uninstall-3-progress.png"]
    assert all(Image.open(path).size[0] > 300 for path in seen.pictures)


def test_the_window_is_titled_with_the_name_and_version(seen):
    assert seen.title.strip() == "%s 1.0 Setup" % NAME


def test_run_name_on_the_finish_page_starts_the_application(seen):
    assert seen.first_status == 0


def test_while_it_runs_cancel_ends_with_status_3_and_changes_nothing(seen):
    assert seen.prompt_title == "%s 1.0 Setup" % NAME
    assert (seen.cancel_status, seen.unchanged) == (3, True)


def test_retry_once_it_is_closed_installs(seen):
    assert seen.retry_status == 0


def test_a_run_without_a_fault_leaves_no_folder_of_the_reporter(seen):
    assert not seen.logs_after_a_clean_run


def test_the_registered_values(seen, desktop):
    folder = desktop.installed_windows
    wanted = {"DisplayName": NAME, "DisplayVersion": "1.0", "Publisher": "Pages Test",
              "URLInfoAbout": "https://pages.example/", "HelpLink": "https://pages.example/docs",
              "DisplayIcon": folder + "\\" + NAME + ".exe", "InstallLocation": folder}
    assert {key: seen.registry.get(key) for key in wanted} == wanted
    assert int(seen.registry["EstimatedSize"], 16) > 1000, seen.registry


def test_the_finish_page_s_checked_box_registers_the_start_at_sign_in_and_uninstall_removes_it(seen, desktop):
    assert seen.login == '"%s\\%s.exe"' % (desktop.installed_windows, NAME)
    assert seen.login_after is None


def test_the_uninstaller_waits_for_the_application_then_removes_it_and_the_kit_s_data(seen):
    assert seen.still_installed, "the uninstaller removed files while the application ran"
    assert seen.left == [] and seen.registry_after == {}


def test_the_setup_program_carries_its_version_fields(setup_program):
    image = pefile.PE(setup_program)
    strings = {}
    for info in image.FileInfo[0]:
        for table in getattr(info, "StringTable", []):
            strings.update((key.decode(), value.decode()) for key, value in table.entries.items())
    fixed = image.VS_FIXEDFILEINFO[0]
    assert (fixed.FileVersionMS, fixed.FileVersionLS, fixed.ProductVersionMS) == (1 << 16, 0, 1 << 16)
    assert strings == {"ProductName": NAME, "FileDescription": NAME + " Setup", "FileVersion": "1.0",
                       "ProductVersion": "1.0", "CompanyName": "Pages Test", "LegalCopyright": "(c) 2026 Pages Test"}


def test_a_silent_uninstall_while_it_runs_ends_with_status_3(desktop, setup_program, seen):
    """Run in place (_?=, which takes no quotes: a folder without spaces), so
    that its status is the one seen."""
    target = "C:\\PagesDemo"
    installed = desktop.wine.run(setup_program, "/S", "/D=" + target, timeout=180)
    assert installed.returncode == 0, installed.stdout + installed.stderr
    folder = os.path.join(desktop.wine.prefix, "drive_c", "PagesDemo")
    os.remove(os.path.join(desktop.said, "release"))
    started = desktop.said_lines("started")
    running = start(desktop, os.path.join(folder, NAME + ".exe"))
    desktop.wait_for(lambda: desktop.said_lines("started") > started, "the application's start")
    result = desktop.wine.run(target + "\\uninstall.exe", "/S", "_?=" + target, timeout=120)
    release_the_application(desktop)
    running.wait(timeout=60)
    assert result.returncode == 3 and os.path.isfile(os.path.join(folder, NAME + ".exe"))
    assert desktop.registry().get("InstallLocation") == target
