"""check-bundle's findings on what the interpreter loads before and while
it imports the application: the standard library, sourceless .pyc files,
extension modules and installed distributions. One fixture folder per
finding, each a change to a folder that will start."""
import os
import pathlib
import shutil
import struct
import subprocess
import sys

import pytest

from conftest import built, wine_or_skip
from shipped_folder import without_kit_launcher_line, without_unsigned_warning, write


def pyc(magic):
    """A compiled file's header with the given magic number."""
    return struct.pack("<H", magic) + b"\r\n" + bytes(12)


def put(relative, data=b""):
    return lambda folder, fixtures: write(os.path.join(folder, relative), data)


def remove(relative):
    return lambda folder, fixtures: os.remove(os.path.join(folder, relative))


def extension(relative, *replacements, machine=None):
    """The fixture extension module (x86-64, importing python312.dll,
    KERNEL32 and msvcrt) at `relative`, with bytes of it replaced."""
    def change(folder, fixtures):
        data = pathlib.Path(fixtures, "winext.cp312-win_amd64.pyd").read_bytes()
        for old, new in replacements:
            assert len(old) == len(new) and old in data
            data = data.replace(old, new)
        if machine is not None:
            data = bytearray(data)
            struct.pack_into("<H", data, struct.unpack_from("<I", data, 0x3C)[0] + 4, machine)
        write(os.path.join(folder, relative), bytes(data))
    return change


def copy(name, relative):
    """A file that the build makes beside the fixture python.exe, copied to
    `relative`."""
    return lambda folder, fixtures: write(os.path.join(folder, relative), pathlib.Path(
        built(os.path.join("tests", "bundle_fixture", name))).read_bytes())


def version(digits):
    """The interpreter as another version: python3<digits>.dll (399: one not
    known here)."""
    def change(folder, fixtures):
        dll = b"python3%d.dll" % digits
        data = pathlib.Path(folder, "python.exe").read_bytes().replace(b"python312.dll", dll[:13].ljust(13, b"\0"))
        write(os.path.join(folder, "python.exe"), data)
        os.rename(os.path.join(folder, "python312.dll"), os.path.join(folder, dll.decode()))
        os.rename(os.path.join(folder, "python312.zip"), os.path.join(folder, "python3%d.zip" % digits))
    return change


def distribution(name, *requires, extras=()):
    lines = ["Metadata-Version: 2.1", "Name: " + name.split("-")[0], "Version: " + name.split("-")[1]]
    lines += ["Provides-Extra: " + extra for extra in extras] + ["Requires-Dist: " + line for line in requires]
    return put("Lib/site-packages/%s.dist-info/METADATA" % name, "\n".join(lines) + "\n")


def steps(*changes):
    def change(folder, fixtures):
        for each in changes:
            each(folder, fixtures)
    return change


MAIN = "Apps/Velmarode/main.py"
SITE = "Lib/site-packages/"
USES_DLL = "usesdll.cp312-win_amd64.pyd"
CPP_EXT = "cppext.cp312-win_amd64.pyd"

# (change to the good folder, the findings: each the start of its line and
# further words it holds, none for a folder that will start; and the
# check's options)
CASES = {
    "no standard library": (remove("python312.zip"), [
        ("problem: Lib: the standard library is missing: neither python312.zip nor Lib/", "Fatal Python error")]),
    "the standard library in Lib": (steps(remove("python312.zip"), put("Lib/encodings/__init__.py")), []),
    "encodings without __init__": (steps(remove("python312.zip"), put("Lib/encodings/aliases.py")), [
        ("problem: Lib: the standard library is missing",)]),
    "a ._pth that lists no standard library": (put("python312._pth", ".\r\n"), [
        ("problem: python312._pth: the standard library is missing: no entry of python312._pth",)]),
    "main.pyc of 3.12": (steps(remove(MAIN), put("Apps/Velmarode/main.pyc", pyc(3531))), []),
    "main.pyc of 3.11": (steps(remove(MAIN), put("Apps/Velmarode/main.pyc", pyc(3495))), [
        ("problem: Apps/Velmarode/main.pyc: was written by Python 3.11 (magic number 3495)", "Python 3.12",
         "bad magic number")]),
    "main.pyc of no known release": (steps(remove(MAIN), put("Apps/Velmarode/main.pyc", pyc(1234))), [
        ("problem: Apps/Velmarode/main.pyc: was written by magic number 1234",)]),
    "a package's __main__.pyc of 3.13": (steps(remove(MAIN), put("Apps/Velmarode/main/__init__.py"),
                                               put("Apps/Velmarode/main/__main__.pyc", pyc(3571))), [
        ("problem: Apps/Velmarode/main/__main__.pyc: was written by Python 3.13",)]),
    "a package's __init__.pyc of 3.10": (put("Apps/Velmarode/__init__.pyc", pyc(3439)), [
        ("problem: Apps/Velmarode/__init__.pyc: was written by Python 3.10",)]),
    "main.pyc of 3.11, interpreter of a version not known here": (
        steps(version(99), remove(MAIN), put("Apps/Velmarode/main.pyc", pyc(3495))), [
            ("problem: Apps/Velmarode/main.pyc: was written by Python 3.11 (magic number 3495)", "Python 3.99")]),
    "main.pyc of a number not known, interpreter of a version not known here": (
        steps(version(99), remove(MAIN), put("Apps/Velmarode/main.pyc", pyc(3990))), []),
    "main.pyc of 3.11 in a folder of python37.dll": (
        steps(version(7), remove(MAIN), put("Apps/Velmarode/main.pyc", pyc(3495))), [
            ("problem: Apps/Velmarode/main.pyc: was written by Python 3.11 (magic number 3495), and python37.dll is "
             "Python 3.7 (magic number 3394)",)]),
    "extension module for cp312": (extension(SITE + "winext.cp312-win_amd64.pyd"), []),
    "extension module with a plain name": (extension("Apps/winext.pyd"), []),
    "extension module for cp311": (extension(SITE + "winext.cp311-win_amd64.pyd"), [
        ("problem: Lib/site-packages/winext.cp311-win_amd64.pyd: is built for cp311-win_amd64",
         "winext.cp312-win_amd64.pyd or winext.pyd")]),
    "extension module for ARM64": (extension(SITE + "winext.pyd", machine=0xAA64), [
        ("problem: Lib/site-packages/winext.pyd: is built for ARM64, and the interpreter is x86-64",)]),
    "extension module importing python311.dll": (
        extension(SITE + "winext.pyd", (b"python312.dll", b"python311.dll")), [
        ("problem: Lib/site-packages/winext.pyd: imports python311.dll, and the interpreter's is python312.dll",)]),
    "extension module importing python3.dll, not there": (
        extension(SITE + "winext.pyd", (b"python312.dll", b"python3.dll\0\0")), [
            ("problem: Lib/site-packages/winext.pyd: imports python3.dll (the stable ABI)", "not in the folder")]),
    "extension module importing python3.dll, there": (
        steps(extension(SITE + "winext.pyd", (b"python312.dll", b"python3.dll\0\0")),
              copy("python312.dll", "python3.dll")), []),
    "extension module importing a DLL that is not there": (
        extension(SITE + "winext.pyd", (b"msvcrt.dll", b"libfoo.dll")), [
            ("warning: Lib/site-packages/winext.pyd: imports libfoo.dll, which Windows' loader finds neither",
             "the application does not import it")]),
    "extension module importing a DLL shipped beside it": (
        steps(extension(SITE + "winext.pyd", (b"msvcrt.dll", b"libfoo.dll")),
              copy("libstandin.dll", SITE + "winext.libs/libfoo.dll")),
        []),
    # The application's imports.
    "tkinter at the top level": (put(MAIN, "import os\nimport tkinter\n"), [
        ("problem: Apps/Velmarode/main.py: line 2: imports tkinter, which the interpreter does not find",
         "the embeddable distribution has no tkinter", "Python 3.12")]),
    "tkinter under try/except ImportError": (put(MAIN, "try:\n    import tkinter\nexcept ImportError:\n    pass\n"), [
        ("warning: Apps/Velmarode/main.py: line 2: imports tkinter (under try/except ImportError)",)]),
    "tkinter inside a function": (put(MAIN, "def show():\n    import tkinter\n"), [
        ("warning: Apps/Velmarode/main.py: line 2: imports tkinter (inside a function)",)]),
    "the standard library's modules, built in and in the archive": (
        steps(put(MAIN, "import sys, math, nt, winreg, encodings\n")), []),
    "a missing third-party package": (put(MAIN, "import yaml\n"), [
        ("problem: Apps/Velmarode/main.py: line 1: imports yaml,", "add the distribution that provides it")]),
    "an installed third-party package": (steps(put(MAIN, "import yaml.loader\n"), put(SITE + "yaml/__init__.py")),
                                         []),
    "a third-party package through its .pth folder": (
        steps(put(MAIN, "import win32api\n"), put(SITE + "pywin32.pth", "# folders\nwin32\nimport os\n"),
              put(SITE + "win32/win32api.py")), []),
    "an application sub-module importing a missing module": (
        steps(put(MAIN, "from . import helpers\n"), put("Apps/Velmarode/helpers.py", "import os\nimport yaml\n")), [
            ("problem: Apps/Velmarode/helpers.py: line 2: imports yaml,",)]),
    "a syntax error, Python 3.8": (steps(version(8), put(MAIN, "import os\n\ndef broken(:\n")), [
        ("problem: Apps/Velmarode/main.py: line 3: ", "SyntaxError")]),
    # The DLLs that extension modules import.
    "a DLL beside the extension module": (
        steps(put(MAIN, "import usesdll\n"), copy(USES_DLL, SITE + USES_DLL), copy("libstandin.dll", SITE + "libstandin.dll")),
        []),
    "a DLL in the package's .libs folder": (
        steps(put(MAIN, "import usesdll\n"), copy(USES_DLL, SITE + "usesdll/" + USES_DLL),
              put(SITE + "usesdll/__init__.py"), copy("libstandin.dll", SITE + "usesdll.libs/libstandin.dll")), []),
    "a DLL missing, the module imported": (steps(put(MAIN, "import usesdll\n"), copy(USES_DLL, SITE + USES_DLL)), [
        ("problem: Lib/site-packages/%s: imports libstandin.dll, which Windows' loader finds neither" % USES_DLL,
         "import of usesdll fails", "DLL load failed")]),
    "a DLL missing, the module's package imported": (
        steps(put(MAIN, "import usesdll\n"), put(SITE + "usesdll/__init__.py"),
              copy(USES_DLL, SITE + "usesdll/fast.cp312-win_amd64.pyd")), [
            ("problem: Lib/site-packages/usesdll/fast.cp312-win_amd64.pyd: imports libstandin.dll",
             "import of usesdll.fast fails")]),
    "a DLL missing, the module not imported": (copy(USES_DLL, SITE + USES_DLL), [
        ("warning: Lib/site-packages/%s: imports libstandin.dll" % USES_DLL, "the application does not import it")]),
    "a DLL missing, the module imported only inside a function": (
        steps(put(MAIN, "def later():\n    import usesdll\n"), copy(USES_DLL, SITE + USES_DLL)), [
            ("warning: Lib/site-packages/%s: imports libstandin.dll" % USES_DLL,
             "does not import it at the top level")]),
    "a DLL missing, named with --system-dll": (
        steps(put(MAIN, "import usesdll\n"), copy(USES_DLL, SITE + USES_DLL)), [], ["--system-dll", "LibStandIn.dll"]),
    "Windows' Cabinet.dll and msi.dll": (copy("_msi.pyd", "_msi.pyd"), []),
    "msvcp140.dll missing": (steps(put(MAIN, "import cppext\n"), copy(CPP_EXT, CPP_EXT)), [
        ("problem: %s: imports msvcp140.dll" % CPP_EXT, "the Visual C++ runtime's", "ship it beside python.exe")]),
    "msvcp140.dll beside python.exe": (
        steps(put(MAIN, "import cppext\n"), copy(CPP_EXT, CPP_EXT), copy("libstandin.dll", "msvcp140.dll")), []),
    "an extension module that is no DLL": (put(SITE + "broken.pyd", b"MZ"), [
        ("problem: Lib/site-packages/broken.pyd: cannot be loaded",)]),
    "requirements met": (steps(distribution("app-1.0", "lib>=1"), distribution("lib-1.2")), []),
    "a requirement missing": (distribution("app-1.0", "lib>=1"), [
        ("problem: Lib/site-packages/app-1.0.dist-info: app 1.0 requires lib>=1 on Windows with Python 3.12",
         "no lib is installed")]),
    "a requirement of another version": (steps(distribution("app-1.0", "lib>=2"), distribution("lib-1.2")), [
        ("problem: Lib/site-packages/app-1.0.dist-info: app 1.0 requires lib>=2", "lib 1.2 is installed")]),
    "a Windows-only requirement missing": (distribution("app-1.0", 'winlib ; sys_platform == "win32"'), [
        ("problem: Lib/site-packages/app-1.0.dist-info: app 1.0 requires winlib",)]),
    "a Linux-only requirement missing": (distribution("app-1.0", 'linuxlib ; sys_platform == "linux"'), []),
    "a requirement of an extra asked for, missing": (
        steps(distribution("app-1.0", "lib[fast]"), distribution("lib-1.2", 'speedup ; extra == "fast"',
                                                                 extras=["fast"])), [
            ("problem: Lib/site-packages/lib-1.2.dist-info: lib 1.2[fast] requires speedup",)]),
    "a requirement of an extra not asked for": (
        steps(distribution("app-1.0", "lib"), distribution("lib-1.2", 'speedup ; extra == "fast"', extras=["fast"])),
        []),
    "a requirement for the interpreter's full version (3.12.4, from its DLL)": (
        distribution("app-1.0", 'older ; python_full_version < "3.12.5"', 'newer ; python_full_version >= "3.12.5"'), [
            ("problem: Lib/site-packages/app-1.0.dist-info: app 1.0 requires older",)]),
}


def good_folder(folder, launcher, fixtures):
    os.makedirs(folder)
    shutil.copyfile(launcher, os.path.join(folder, "MyApp.exe"))
    for name in ("python.exe", "python312.dll", "vcruntime140.dll", "python312.zip"):
        shutil.copyfile(os.path.join(fixtures, name), os.path.join(folder, name))
    write(os.path.join(folder, MAIN), "print('hello')\n")


def check_bundle(source_dir, folder, options=(), python_options=()):
    """The check run by this Python (which has packaging), as python3 -m velmarode_launcher."""
    result = subprocess.run([sys.executable] + list(python_options) + ["-m", "velmarode_launcher", "check-bundle", folder] +
                            list(options),
                            capture_output=True, text=True, env=dict(os.environ, PYTHONPATH=source_dir))
    return result.returncode, result.stdout.strip().splitlines(), result.stderr


@pytest.mark.parametrize("case", list(CASES))
def test_finding(source_dir, launcher, python_fixtures, tmp_path, case):
    change, expected, *options = CASES[case]
    folder = str(tmp_path / "MyApp")
    good_folder(folder, launcher, python_fixtures)
    change(folder, python_fixtures)
    status, lines, errors = check_bundle(source_dir, folder, *(options or [[]]))
    findings = [line for line in without_unsigned_warning(lines) if line.startswith(("problem: ", "warning: "))]
    assert len(findings) == len(expected) and all(
        line.startswith(want[0]) and all(words in line for words in want[1:])
        for line, want in zip(findings, expected)), lines
    problems = any(want[0].startswith("problem: ") for want in expected)
    assert status == (1 if problems else 0) and ("will not start" if problems else "will start") in lines[-1], errors


def test_without_packaging_the_requirements_are_not_checked(source_dir, launcher, python_fixtures, tmp_path):
    """Python without its site-packages (-S) has no packaging: the check of
    the distributions is skipped with a warning, and the rest runs."""
    folder = str(tmp_path / "MyApp")
    good_folder(folder, launcher, python_fixtures)
    distribution("app-1.0", "lib>=1")(folder, python_fixtures)
    os.remove(os.path.join(folder, "python312.zip"))
    status, lines, errors = check_bundle(source_dir, folder, python_options=["-S"])
    lines = without_kit_launcher_line(without_unsigned_warning(lines))
    assert status == 1 and lines[0].startswith("problem: Lib: the standard library is missing") and \
        lines[1].startswith("warning: Lib/site-packages: what the installed distributions require is not checked: "
                            "this Python has no packaging module") and len(lines) == 3, lines


@pytest.mark.parametrize("case", ["requirements met", "a requirement missing"])
def test_the_wrapper_judges_alike_whatever_python3_is_first_on_path(source_dir, launcher, python_fixtures, tmp_path,
                                                                    case):
    """A virtual environment made without the system's packages, first on
    PATH, has no packaging: scripts/check-bundle still judges the
    requirements, with the kit's own interpreter."""
    change, expected = CASES[case]
    folder = str(tmp_path / "MyApp")
    good_folder(folder, launcher, python_fixtures)
    change(folder, python_fixtures)
    environment = str(tmp_path / "environment")
    subprocess.run([sys.executable, "-m", "venv", "--without-pip", environment], check=True)
    bare = subprocess.run([os.path.join(environment, "bin", "python3"), "-c", "import packaging"],
                          capture_output=True)
    assert bare.returncode != 0, "the virtual environment has packaging"
    result = subprocess.run([os.path.join(source_dir, "scripts", "check-bundle"), folder], capture_output=True,
                            text=True, env=dict(os.environ, PATH=os.path.join(environment, "bin") + os.pathsep +
                                                os.environ["PATH"]))
    assert (result.returncode, result.stdout.strip().splitlines()) == check_bundle(source_dir, folder)[:2]
    assert "not checked" not in result.stdout, result.stdout
    assert len(without_kit_launcher_line(without_unsigned_warning(result.stdout.splitlines()))) == len(
        expected) + 1, result.stdout


def test_run_does_not_take_wines_messages_for_the_applications(source_dir, launcher, python_fixtures, tmp_path):
    """An interpreter that cannot be loaded writes nothing; started in a
    fresh prefix, Wine's own lines on making it must not be reported as the
    application's standard error."""
    wine_or_skip()
    folder = str(tmp_path / "MyApp")
    good_folder(folder, launcher, python_fixtures)
    data = pathlib.Path(folder, "python.exe").read_bytes().replace(b"vcruntime140.dll", b"vcruntime150.dll")
    write(os.path.join(folder, "python.exe"), data)
    environment = {name: value for name, value in os.environ.items() if not name.startswith("WINE")}
    result = subprocess.run([sys.executable, "-m", "velmarode_launcher", "check-bundle", folder, "--run"], capture_output=True,
                            text=True, env=dict(environment, PYTHONPATH=source_dir, HOME=str(tmp_path)))
    last = result.stdout.strip().splitlines()[-1]
    assert result.returncode == 1 and last.startswith("run: MyApp.exe ended with status ") and \
        last.endswith("(Wine passes on its low 8 bits)"), result.stdout + result.stderr


@pytest.mark.parametrize("options, status", [([], 1), (["--system-dll", "libstandin.dll"], 0)])
def test_the_bundle_and_the_installers_judge_as_check_bundle(source_dir, launcher, python_fixtures, tmp_path,
                                                             options, status):
    """One verdict everywhere: a DLL missing for a module the application
    imports stops check-bundle, the bundle and both installers with the
    same line, and --system-dll lets each of them through."""
    folder = str(tmp_path / "MyApp")
    good_folder(folder, launcher, python_fixtures)
    steps(put(MAIN, "import Apps.usesdll\n"), copy(USES_DLL, "Apps/usesdll.pyd"))(folder, python_fixtures)
    expected = check_bundle(source_dir, folder, options)
    problems = [line for line in expected[1] if line.startswith("problem: ")]
    assert expected[0] == status and len(problems) == status, (expected, os.listdir(os.path.join(folder, "Apps")))
    assert problems == [] or problems[0].startswith("problem: Apps/usesdll.pyd: imports libstandin.dll"), problems
    interpreter = str(tmp_path / "python")
    os.makedirs(interpreter)
    for name in ("python.exe", "python312.dll", "vcruntime140.dll", "python312.zip"):
        shutil.copyfile(os.path.join(folder, name), os.path.join(interpreter, name))
    runs = {
        "bundle": ["--python", interpreter, "--app", folder, "--launcher", launcher, "--name", "MyApp",
                   "--out", str(tmp_path / "bundled")],
        "installer": [folder, "--name", "MyApp", "--version", "1.0", "--out", str(tmp_path / "setup.exe")],
        "msi": [folder, "--name", "MyApp", "--version", "1.0", "--out", str(tmp_path / "MyApp.msi")],
    }
    for command, arguments in runs.items():
        result = subprocess.run([os.path.join(source_dir, "scripts", command)] + arguments + options,
                                capture_output=True, text=True, env=dict(os.environ, SOURCE_DATE_EPOCH="1700000000"))
        lines = result.stdout.splitlines()
        assert result.returncode == status and [line for line in lines if line.startswith("problem: ")] == problems, (
            command, result.stdout + result.stderr)
