"""A real CPython for 64-bit Windows, started through the launcher under
Wine from folders that scripts/bundle makes of it: the statuses the
application ends with, a folder of a non-ASCII name, a desktop start without
standard handles, a folder signed with --sign, a launcher whose resources
the kit wrote, unsigned and signed, and check-bundle --run.

It needs Python's embeddable distribution for 64-bit Windows (a .zip, or a
folder holding its python.exe), named by LAUNCHER_TEST_WINDOWS_PYTHON, as
scripts/test names the one beside the repository; without it it is skipped.
"""
import os
import subprocess
import zipfile

import pytest

from conftest import built
from shipped_folder import read, windows, write
from throwaway_pki import ThrowawayPki
from velmarode_launcher.launcher.resources import LauncherResources, write_launcher

WINDOWS_PYTHON = os.environ.get("LAUNCHER_TEST_WINDOWS_PYTHON")

pytestmark = pytest.mark.skipif(not WINDOWS_PYTHON, reason=(
    "LAUNCHER_TEST_WINDOWS_PYTHON does not name Python's embeddable distribution for 64-bit Windows (.zip or "
    "folder)"))

# What the application does, as RUN_CASE says; each run writes where it ran.
MAIN = """import os, sys
with open(os.path.join(os.path.dirname(sys.executable), "ran.txt"), "w", encoding="utf-8") as file:
    file.write(os.getcwd())
case = os.environ.get("RUN_CASE")
print("started from", os.path.basename(os.getcwd()))
if case == "exit 3":
    sys.stdout.flush()
    os._exit(3)
elif case == "raise":
    raise LookupError("the application's own error")
elif case == "SystemExit":
    raise SystemExit(3)
"""


@pytest.fixture(scope="module")
def bundle(source_dir, launcher, tmp_path_factory):
    """bundle(name, *options): scripts/bundle of the real interpreter and
    the application into a folder of that name; its path."""
    work = tmp_path_factory.mktemp("real")
    app = str(work / "app")
    write(os.path.join(app, "Apps", "Velmarode", "main.py"), MAIN)

    def bundle(name, *options):
        out = str(work / name)
        result = subprocess.run([os.path.join(source_dir, "scripts", "bundle"), "--python", WINDOWS_PYTHON, "--app",
                                 app, "--launcher", launcher, "--name", "MyApp", "--out", out] + list(options),
                                capture_output=True, text=True, env=dict(os.environ, SOURCE_DATE_EPOCH="1700000000"))
        assert result.returncode == 0, result.stdout + result.stderr
        return out
    return bundle


@pytest.fixture(scope="module")
def folder(bundle):
    return bundle("MyApp")


def start(wine, folder, case=None):
    """The launcher started from a shell, its standard output a pipe (Wine
    writes CPython's output reliably only there), in UTF-8 rather than the
    ANSI code page, which holds no Japanese."""
    return wine.run(windows(os.path.join(folder, "MyApp.exe")), environment=dict(
        RUN_CASE=case or "", LAUNCHER_FAULT_DIALOG="0", PYTHONIOENCODING="utf-8"))


# (what the application does, the launcher's status, its standard output, the end of its standard error)
@pytest.mark.parametrize("case, status, output, error", [
    pytest.param(None, 0, "started from MyApp", "", id="ends with 0"),
    pytest.param("exit 3", 3, "started from MyApp", "", id="ends with 3"),
    pytest.param("raise", 1, "started from MyApp", "LookupError: the application's own error", id="raises"),
    pytest.param("SystemExit", 3, "started from MyApp", "", id="SystemExit(3)"),
])
def test_the_launcher_ends_with_the_interpreter_s_status(wine, folder, case, status, output, error):
    result = start(wine, folder, case)
    assert (result.returncode, result.stdout.strip()) == (status, output), result.stderr
    assert result.stderr.strip().endswith(error), result.stderr
    assert read(os.path.join(folder, "ran.txt")).decode("utf-8") == windows(folder)


def test_a_folder_of_a_non_ascii_name_starts(wine, bundle):
    folder = bundle("Ünïcødé 日本語 app")
    result = start(wine, folder)
    assert result.returncode == 0 and result.stdout.strip() == "started from Ünïcødé 日本語 app", result.stderr
    assert read(os.path.join(folder, "ran.txt")).decode("utf-8") == windows(folder)


def test_a_desktop_start_without_standard_handles_runs_the_application(wine, folder):
    os.remove(os.path.join(folder, "ran.txt"))
    starter = built(os.path.join("tests", "bundle_fixture", "desktop_start.exe"))
    result = wine.run(starter, windows(os.path.join(folder, "MyApp.exe")), environment=dict(RUN_CASE="exit 3"))
    assert result.returncode == 3, result.stderr
    assert read(os.path.join(folder, "ran.txt")).decode("utf-8") == windows(folder)


def test_a_signed_folder_keeps_the_vendor_s_signed_files_and_starts(wine, bundle, tmp_path):
    pki = ThrowawayPki(str(tmp_path / "pki"))
    key = pki.code_signer("signer")
    folder = bundle("Signed", "--sign", key, "--password-file", pki.password_file)
    if not zipfile.is_zipfile(WINDOWS_PYTHON):
        pytest.skip("the interpreter is a folder, not the vendor's archive, whose bytes the folder's are compared with")
    with zipfile.ZipFile(WINDOWS_PYTHON) as source:
        programs = [name for name in source.namelist() if name.lower().endswith((".exe", ".dll", ".pyd"))]
        assert programs
        for name in programs:
            assert read(os.path.join(folder, name)) == source.read(name), "%s was changed" % name
    verified = subprocess.run(["osslsigncode", "verify", "-CAfile", pki.ca, "-in", os.path.join(folder, "MyApp.exe")],
                              capture_output=True, text=True)
    assert verified.returncode == 0, verified.stdout + verified.stderr
    result = start(wine, folder)
    assert result.returncode == 0 and result.stdout.strip() == "started from Signed", result.stderr


@pytest.fixture(scope="module")
def written_launcher(launcher, tmp_path_factory):
    """The launcher as a release writes it: the kit's image with a version
    resource, the manifest and the image's own icon."""
    folder = str(tmp_path_factory.mktemp("written"))
    return write_launcher(launcher, os.path.join(folder, "MyApp.exe"), LauncherResources(
        "MyApp", "2.0.1", publisher="Velmarode Test", copyright="© 2026 Velmarode Test"))


@pytest.mark.parametrize("signed", [False, True], ids=["unsigned", "signed"])
def test_a_launcher_with_written_resources_starts_the_real_interpreter(wine, bundle, written_launcher, tmp_path,
                                                                       signed):
    name = "Written signed" if signed else "Written"
    options = ["--launcher", written_launcher]
    if signed:
        pki = ThrowawayPki(str(tmp_path / "pki"))
        options += ["--sign", pki.code_signer("signer"), "--password-file", pki.password_file]
    folder = bundle(name, *options)
    if signed:
        verified = subprocess.run(["osslsigncode", "verify", "-CAfile", pki.ca, "-in",
                                   os.path.join(folder, "MyApp.exe")], capture_output=True, text=True)
        assert verified.returncode == 0, verified.stdout + verified.stderr
    result = start(wine, folder, "exit 3")
    assert (result.returncode, result.stdout.strip()) == (3, "started from " + name), result.stderr


def test_check_bundle_run_starts_the_real_interpreter(source_dir, wine, folder):
    result = subprocess.run([os.path.join(source_dir, "scripts", "check-bundle"), folder, "--run"],
                            capture_output=True, text=True, env=wine.environment)
    lines = result.stdout.strip().splitlines()
    assert result.returncode == 0 and lines[-1] == "run: MyApp.exe ended with status 0", result.stdout + result.stderr
    assert "check-bundle: MyApp.exe will start the application" in lines[-2]


def test_the_benchmark_s_real_start_line_times_both_folders(wine, bundle):
    """The benchmark's real start, in two rounds: it runs and prints its
    table; what it measures is the benchmark's to say, not the test's."""
    with_reporter, without = bundle("With"), bundle("Without", "--no-fault-report")
    timer = built(os.path.join("tests", "benchmark", "reporter_benchmark.exe"))
    result = wine.run(timer, windows(os.path.join(with_reporter, "MyApp.exe")),
                      windows(os.path.join(without, "MyApp.exe")), "2")
    assert result.returncode == 0, result.stdout + result.stderr
    assert "A with" in result.stdout and "B without" in result.stdout, result.stdout
