"""What the update tests under Wine share: the skip without a Windows
interpreter, the start of the test application that says what happened in
files of %LOCALAPPDATA%, a test file's HTTPS server and Wine prefix (in the
folder of its own `work` fixture), and one run of the real interpreter over
a table of cases. Each file keeps its own cases and what it asserts."""
import json
import os
import shutil
import time

import pytest

from conftest import make_wine
from shipped_folder import quietly, windows, write  # noqa: F401  (quietly: for the update tests)
from update_server import UpdateServer

WINDOWS_PYTHON = os.environ.get("LAUNCHER_TEST_WINDOWS_PYTHON")

needs_windows_python = pytest.mark.skipif(not WINDOWS_PYTHON, reason=(
    "LAUNCHER_TEST_WINDOWS_PYTHON does not name Python's embeddable distribution for 64-bit Windows (.zip or "
    "folder): the update module runs only in a real interpreter"))

# The start of the test application's main.py: say(name, text) writes the
# file `name` into %LOCALAPPDATA%\<folder>, and the first says that VERSION
# started, and with which interpreter.
SAYING = """import os, sys
import velmarode_update
VERSION = %r
said = os.path.join(os.environ["LOCALAPPDATA"], %r)
os.makedirs(said, exist_ok=True)
def say(name, text=""):
    with open(os.path.join(said, name), "w", encoding="utf-8") as file:
        file.write(text)
say("started-" + VERSION, sys.executable)
"""


def application(version, folder, then):
    """The test application's main.py at `version`, saying into `folder`
    of %LOCALAPPDATA%, then running the lines `then`."""
    return SAYING % (version, folder) + then


@pytest.fixture(scope="module")
def server(work):
    """The test file's HTTPS server, its throwaway CA in the file's work folder."""
    server = UpdateServer(os.path.join(work, "pki"))
    yield server
    server.stop()


@pytest.fixture(scope="module")
def wine(work):
    """A prefix of the test file's own, for it to install into."""
    wine = make_wine(os.path.join(work, "wine"))
    yield wine
    wine.stop()


def local_folder(wine):
    """The prefix's user's %LOCALAPPDATA%, as a folder of this machine."""
    users = os.path.join(wine.prefix, "drive_c", "users")
    user = next(name for name in sorted(os.listdir(users)) if name != "Public")
    return os.path.join(users, user, "AppData", "Local")


def wait_for(path, seconds=180):
    """Whether `path` is there within so many seconds (an update's new
    version starts after the process that installed it ended)."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline and not os.path.exists(path):
        time.sleep(0.5)
    return os.path.exists(path)


def copy_windows_python(top):
    """A copy of the Windows interpreter in `top`\\python, for runs of it alone."""
    python = os.path.join(top, "python")
    if os.path.isdir(WINDOWS_PYTHON):
        shutil.copytree(WINDOWS_PYTHON, python)
    else:
        shutil.unpack_archive(WINDOWS_PYTHON, python, "zip")
    return python


def run_cases(wine, server, top, runs, cases):
    """The script `runs` run once by the interpreter copied into `top`,
    trusting the server's CA, over `cases` (given as cases.json): what it
    wrote into said.json."""
    write(os.path.join(top, "runs.py"), runs)
    write(os.path.join(top, "cases.json"), json.dumps(cases))
    ran = wine.run(os.path.join(top, "python", "python.exe"), windows(os.path.join(top, "runs.py")),
                   windows(os.path.join(top, "cases.json")), windows(os.path.join(top, "said.json")),
                   environment={"SSL_CERT_FILE": windows(server.ca)}, timeout=180)
    assert ran.returncode == 0, ran.stdout + ran.stderr
    with open(os.path.join(top, "said.json"), encoding="utf-8") as file:
        return json.load(file)
