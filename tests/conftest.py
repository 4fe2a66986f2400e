"""What the Python tests share: the checkout, the Windows parts that CTest
built (named by CTest in LAUNCHER_IMAGE, LAUNCHER_STAND_IN and the fixture
python.exe in LAUNCHER_FIXTURE_PYTHON; else found in build/windows, or where
LAUNCHER_BUILD_DIR says), and Wine in a prefix of the test's own. A test whose
parts are not built, or that needs Wine where there is none, is skipped with
the reason."""
import os
import shutil
import subprocess
import sys

import pytest

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD_DIR = os.environ.get("LAUNCHER_BUILD_DIR") or os.path.join(SOURCE_DIR, "build", "windows")


def osslsigncode_version():
    """The installed osslsigncode's version as numbers, (0,) when it is
    missing or says none."""
    if not shutil.which("osslsigncode"):
        return (0,)
    said = subprocess.run(["osslsigncode", "--version"], capture_output=True, text=True).stdout.split()
    parts = said[1].rstrip(",").split(".") if len(said) > 1 else []
    return tuple(int(part) for part in parts) if parts and all(part.isdigit() for part in parts) else (0,)


# Signing an MSIX package, and the checks of what a signing command signed,
# need osslsigncode 2.9; Debian 12 has 2.5 (and 2.9 in its backports).
NEW_OSSLSIGNCODE = pytest.mark.skipif(osslsigncode_version() < (2, 9), reason=(
    "osslsigncode %s is older than 2.9, which signs MSIX packages and extracts an MSI's signed data" % ".".join(
        map(str, osslsigncode_version()))))


def built(relative, variable=None):
    """A file that the Windows build makes: the one the environment variable
    names, else the one at its place in the build folder; or a skip saying
    how to make it."""
    path = os.environ.get(variable or "") or os.path.join(BUILD_DIR, relative)
    if not os.path.exists(path):
        pytest.skip("%s is not built: run scripts/test, or cmake --build --preset windows" % path)
    return path


@pytest.fixture(scope="session")
def source_dir():
    return SOURCE_DIR


@pytest.fixture(scope="session")
def launcher():
    """The default launcher image, as the test command builds it."""
    return built(os.path.join("app", "launcher.exe"), "LAUNCHER_IMAGE")


@pytest.fixture(scope="session")
def stand_in():
    """The stand-in interpreter: reports what it was given, ends as told."""
    return built(os.path.join("tests", "stand_in_interpreter.exe"), "LAUNCHER_STAND_IN")


@pytest.fixture(scope="session")
def python_fixtures():
    """A folder holding python.exe, python312.dll and vcruntime140.dll built
    to import one another as a Python distribution's do."""
    return os.path.dirname(built(os.path.join("tests", "bundle_fixture", "python.exe"), "LAUNCHER_FIXTURE_PYTHON"))


class Wine:
    """Runs Windows programs in one prefix, quietly, in a UTF-8 locale (so that
    every name the tests use can be made) and with a home of its own (Wine
    links the desktop and documents to the home)."""

    def __init__(self, prefix, home):
        self.prefix = prefix
        self.environment = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=",
                                LC_ALL="C.UTF-8", HOME=home)
        if not self.environment.get("XDG_RUNTIME_DIR"):
            # Without one (a fresh machine's root, a clean room), Wine 10
            # says so on every program's standard error.
            runtime = os.path.join(home, "runtime")
            os.makedirs(runtime, mode=0o700, exist_ok=True)
            self.environment["XDG_RUNTIME_DIR"] = runtime

    def run(self, *arguments, environment=None, **keywords):
        keywords.setdefault("capture_output", True)
        keywords.setdefault("text", True)
        # A program that never ends fails its test, naming the command,
        # long before CTest's timeout ends the whole file.
        keywords.setdefault("timeout", 600)
        command = ["wine"] + list(arguments)
        for attempt in range(3):
            result = subprocess.run(command, env=dict(self.environment, **(environment or {})),
                                    stdin=subprocess.DEVNULL, **keywords)
            if not never_started(result):
                break
            print("conftest: Wine did not start %s (%s); starting it again" % (arguments[0], never_started(result)),
                  file=sys.stderr)
        return result

    def stop(self):
        """Ends every Wine process of the prefix: one left behind can hang CI."""
        for flag in ("-k", "-w"):
            subprocess.run(["wineserver", flag], env=self.environment, capture_output=True, timeout=120)


# What Wine prints when the program it was asked to start died before any
# of its code ran, so that starting it again is safe: on a busy machine a
# new Wine process now and then ends in its loader (the parent then sees
# STATUS_INTERNAL_ERROR, which start.exe words as "Internal error").
NEVER_STARTED = ("ShellExecuteEx failed: Internal error", "could not load kernel32.dll")


def never_started(result):
    """Which of Wine's lines says that the program never started; None when
    it started (whatever it then did)."""
    if result.returncode == 0:
        return None
    said = "".join(part if isinstance(part, str) else part.decode("utf-8", "replace")
                   for part in (result.stdout, result.stderr) if part)
    return next((line for line in NEVER_STARTED if line in said), None)


def wine_or_skip():
    """The wine command, or a skip saying that Wine is not installed."""
    program = shutil.which("wine")
    if program is None:
        pytest.skip("Wine is not installed (Debian packages wine and wine64)")
    return program


@pytest.fixture(scope="session")
def wine_program():
    """The wine command, for a test that runs a program that uses Wine (such
    as scripts/build); a skip when Wine is not installed."""
    return wine_or_skip()


def make_wine(folder, display=None):
    """Wine in a new prefix in the folder, or a skip when there is no Wine;
    the caller ends it with stop(). With a `display`, every program of the
    prefix, from its first start on, uses that X display: the prefix's
    desktop is made by whichever program starts the prefix's wineserver,
    and one made without a display keeps later windows off the screen."""
    wine_or_skip()
    os.makedirs(os.path.join(folder, "home"), exist_ok=True)
    wine = Wine(os.path.join(folder, "prefix"), os.path.join(folder, "home"))
    if display is not None:
        wine.environment["DISPLAY"] = display
    wine.run("wineboot", "--init")
    return wine


@pytest.fixture(scope="module")
def wine(tmp_path_factory):
    """Wine in a prefix that one test file's tests share, ended after them.
    Where CTest names the build's shared prefix in LAUNCHER_WINEPREFIX (for a
    test that requires its wine fixture), that prefix is used as it is: CTest
    starts it before and ends it after every test that uses it."""
    shared = os.environ.get("LAUNCHER_WINEPREFIX")
    if shared:
        home = str(tmp_path_factory.mktemp("home"))
        yield Wine(shared, home)
        return
    wine = make_wine(str(tmp_path_factory.mktemp("wine")))
    yield wine
    wine.stop()


def virtual_screen(*tools):
    """Yields the DISPLAY of a virtual screen (Xvfb) for Wine's windows, for
    a fixture to yield from, and ends it after; a skip when Xvfb or one of
    the X `tools` the test runs is not installed."""
    for tool in ("Xvfb",) + tools:
        if shutil.which(tool) is None:
            pytest.skip("%s is not installed (Debian packages xvfb, x11-utils and xdotool)" % tool)
    read_end, write_end = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x600x24", "-nolisten", "tcp"],
                              pass_fds=[write_end], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as numbers:
        display = ":" + numbers.readline().strip()
    yield display
    server.terminate()
    server.wait()


# A full run would leave gigabytes of test folders behind: a test's own
# folder goes as soon as the test has passed, and the whole base folder
# (the prefixes and the folders that a file's tests share) when every test
# of the run passed. A failure's folders are kept, to be looked at.
@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    report = (yield).get_result()
    if report.failed:
        item.config.stash[SOME_FAILED] = True
        item.stash[FAILED] = True
    if report.when == "teardown" and not item.stash.get(FAILED, False):
        for name in ("tmp_path", "tmpdir"):
            folder = getattr(item, "funcargs", {}).get(name)
            if folder is not None:
                shutil.rmtree(str(folder), ignore_errors=True)


def pytest_sessionfinish(session, exitstatus):
    if exitstatus == 0 and not session.config.stash.get(SOME_FAILED, False):
        base = session.config._tmp_path_factory.getbasetemp() if hasattr(
            session.config, "_tmp_path_factory") else None
        if base is not None and base.is_dir():
            for entry in base.iterdir():
                if entry.is_symlink():
                    entry.unlink()
                else:
                    shutil.rmtree(str(entry), ignore_errors=True)


FAILED = pytest.StashKey[bool]()
SOME_FAILED = pytest.StashKey[bool]()
