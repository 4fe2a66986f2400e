"""tkinter's parts for the shipped folder: staged from each source layout (a
Windows installation, an embeddable-like folder, a .zip of either, and the
Tcl/Tk component .msi, made here with wixl), each refusal, the check's
finding for each missing part, and the launcher started under Wine with a
stand-in interpreter that loads _tkinter.pyd and finds tkinter and Tcl's
library as Python does.

The parts are stand-ins: _tkinter.pyd, tcl86t.dll and tk86t.dll built with
mingw-w64 beside the fixture python312.dll, whose names _tkinter.pyd
imports, and the files of tests/bundle_fixture/tkinter_parts.
"""
import os
import shutil
import struct
import subprocess
import uuid
import zipfile

import pytest

from conftest import SOURCE_DIR, built
from shipped_folder import files_below, read, without_unsigned_warning, write
from velmarode_launcher.bundle import tkinter as tkinter_bundle
from velmarode_launcher.bundle.folder import make_bundle
from velmarode_launcher.check.verdict import check
from velmarode_launcher.errors import Refusal
from velmarode_launcher.release.project_settings import read_settings
from velmarode_launcher.release.steps import make_release, refuse_missing_tkinter

TREES = os.path.join(SOURCE_DIR, "tests", "bundle_fixture", "tkinter_parts")
BINARIES = ("_tkinter.pyd", "tcl86t.dll", "tk86t.dll")
# What is staged from every source: the parts, without what an application
# does not run.
STAGED = ["_tkinter.pyd", "tcl/tcl8.6/encoding/cp1252.enc", "tcl/tcl8.6/init.tcl", "tcl/tk8.6/tk.tcl", "tcl86t.dll",
          "tk86t.dll", "tkinter/__init__.py", "tkinter/constants.py", "turtle.py"]


@pytest.fixture(scope="module")
def binaries(python_fixtures):
    """The folder of the built _tkinter.pyd, tcl86t.dll and tk86t.dll."""
    for name in BINARIES:
        built(os.path.join("tests", "bundle_fixture", name))
    return python_fixtures


def tkinter_files(binaries, folder, dlls, lib):
    """tkinter's parts in `folder`: the binaries in `dlls`, the package in
    `lib`, and tcl; with what an application does not run."""
    for name in BINARIES:
        write(os.path.join(folder, dlls, name), read(os.path.join(binaries, name)))
    shutil.copytree(os.path.join(TREES, "tkinter"), os.path.join(folder, lib, "tkinter"))
    shutil.copytree(os.path.join(TREES, "tcl"), os.path.join(folder, "tcl"))
    write(os.path.join(folder, lib, "tkinter", "constants.py"), "NO = FALSE = OFF = 0\n")
    write(os.path.join(folder, lib, "turtle.py"), "import tkinter\n")
    write(os.path.join(folder, lib, "tkinter", "test", "test_widgets.py"), "")
    write(os.path.join(folder, "tcl", "tcl8.6", "encoding", "cp1252.enc"), "")
    for left_out in ("tcl86t.lib", "tclstub86.lib", "tclConfig.sh", "tkConfig.sh", "nmake/rules.vc",
                     "tcl8.6/nmake/nmakehlp.c"):
        write(os.path.join(folder, "tcl", left_out), "")


def installation(binaries, folder):
    """A Windows installation of Python 3.12: DLLs, Lib and tcl."""
    tkinter_files(binaries, folder, "DLLs", "Lib")
    for left_out in ("Lib/idlelib/idle.py", "Lib/turtledemo/__main__.py", "Lib/os.py", "DLLs/_ssl.pyd"):
        write(os.path.join(folder, left_out), "")
    return folder


def embeddable_like(binaries, folder):
    """An embeddable distribution holding tkinter's parts at its top."""
    tkinter_files(binaries, folder, "", "")
    for name in ("python.exe", "python312.dll", "python312.zip"):
        shutil.copyfile(os.path.join(binaries, name), os.path.join(folder, name))
    write(os.path.join(folder, "python312._pth"), "python312.zip\n.\n")
    return folder


def zipped(folder, target, top=""):
    with zipfile.ZipFile(target, "w") as archive:
        for name in files_below(folder):
            archive.write(os.path.join(folder, name), top + name)
    return target


def msi_of(folder, target):
    """An .msi installing the folder's files under Python312, as the Tcl/Tk
    component of Python's installer installs into the installation."""
    ids = iter(range(1, 1 << 20))

    def directory(path, name):
        inner = ""
        for entry in sorted(os.listdir(path)):
            if os.path.isdir(os.path.join(path, entry)):
                inner += directory(os.path.join(path, entry), entry)
            else:
                number = next(ids)
                inner += ('<Component Id="c%d" Guid="%s" Win64="yes"><File Id="f%d" Name="%s" Source="%s"/>'
                          '</Component>' % (number, uuid.uuid5(uuid.NAMESPACE_URL, path + "/" + entry), number, entry,
                                            os.path.relpath(os.path.join(path, entry), folder)))
        return '<Directory Id="d%d" Name="%s">%s</Directory>' % (next(ids), name, inner)

    tree = directory(folder, "Python312")
    components = "".join('<ComponentRef Id="c%s"/>' % part.split('"')[0] for part in tree.split('<Component Id="c')[1:])
    source = target + ".wxs"
    write(source, '<?xml version="1.0" encoding="utf-8"?>'
          '<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">'
          '<Product Id="*" Name="Tcl/Tk Support" Language="1033" Version="3.12.4150" Manufacturer="Fixture" '
          'UpgradeCode="%s"><Package InstallerVersion="500" Compressed="yes" InstallScope="perUser"/>'
          '<Media Id="1" Cabinet="tcltk.cab" EmbedCab="yes"/>'
          '<Directory Id="TARGETDIR" Name="SourceDir">%s</Directory>'
          '<Feature Id="DefaultFeature" Level="1">%s</Feature></Product></Wix>' % (
              uuid.uuid5(uuid.NAMESPACE_URL, target), tree, components))
    # wixl takes the files' paths relative to the folder it runs in.
    subprocess.run(["wixl", "-a", "x64", "-o", target, source], check=True, capture_output=True, cwd=folder)
    return target


@pytest.fixture
def interpreter(tmp_path, python_fixtures):
    """The bundled interpreter's folder, as the embeddable distribution is."""
    folder = str(tmp_path / "interpreter")
    os.makedirs(folder)
    for name in ("python.exe", "python312.dll", "vcruntime140.dll", "python312.zip"):
        shutil.copyfile(os.path.join(python_fixtures, name), os.path.join(folder, name))
    write(os.path.join(folder, "python312._pth"), "python312.zip\n.\n")
    return folder


def stage(source, work, interpreter):
    os.makedirs(work)
    return tkinter_bundle.stage(source, work, interpreter, "python312.dll", "3.12")


@pytest.mark.parametrize("kind", ["installation", "embeddable-like folder", "zip of an installation under a top folder",
                                  "zip of an embeddable-like folder", "Tcl/Tk component msi"])
def test_each_source_layout_stages_the_same_parts(binaries, interpreter, tmp_path, kind):
    if kind == "Tcl/Tk component msi" and shutil.which("wixl") is None:
        pytest.skip("wixl is not installed (Debian package wixl)")
    made = (embeddable_like if "embeddable" in kind else installation)(binaries, str(tmp_path / "parts"))
    source = {"zip of an installation under a top folder": lambda: zipped(made, made + ".zip", "Python312/"),
              "zip of an embeddable-like folder": lambda: zipped(made, made + ".zip"),
              "Tcl/Tk component msi": lambda: msi_of(made, str(tmp_path / "tcltk.msi"))}.get(kind, lambda: made)()
    before = files_below(interpreter)
    staged, version, count, size = stage(source, str(tmp_path / "work"), interpreter)
    assert files_below(staged) == STAGED
    assert (version, count) == ("8.6", len(STAGED))
    assert size == sum(os.path.getsize(os.path.join(staged, name)) for name in STAGED)
    assert read(os.path.join(staged, "_tkinter.pyd")) == read(os.path.join(binaries, "_tkinter.pyd"))
    assert files_below(interpreter) == before


def patched_header(relative, value):
    def mutate(source, interpreter):
        path = os.path.join(source, relative)
        data = bytearray(read(path))
        struct.pack_into("<H", data, struct.unpack_from("<I", data, 0x3C)[0] + 4, value)
        write(path, bytes(data))
    return mutate


def replaced(relative, old, new):
    def mutate(source, interpreter):
        path = os.path.join(source, relative)
        write(path, read(path).replace(old, new.ljust(len(old), b"\0")))
    return mutate


def removed(relative):
    def mutate(source, interpreter):
        path = os.path.join(source, relative)
        shutil.rmtree(path) if os.path.isdir(path) else os.remove(path)
    return mutate


def in_interpreter(relative, data=b""):
    return lambda source, interpreter: write(os.path.join(interpreter, relative), data)


def archive_in_interpreter(members):
    def mutate(source, interpreter):
        with zipfile.ZipFile(os.path.join(interpreter, "python312.zip"), "a") as archive:
            for member in members:
                archive.writestr(member, "")
    return mutate


def another_source(content):
    """A source of its own in place of the installation: a text file, or a
    .zip of these (name, data) members."""
    def mutate(source, interpreter):
        path = source + ".zip"
        if content is None:
            write(path, "not an archive\n")
            return path
        with zipfile.ZipFile(path, "w") as archive:
            for name, data in content:
                archive.writestr(name, data)
        return path
    return mutate


@pytest.fixture
def bundle_with_tkinter(launcher, tmp_path):
    """make_bundle of the interpreter folder and an application importing
    tkinter, with tkinter's parts from the source, into tmp_path/MyApp."""
    app = str(tmp_path / "app")
    write(os.path.join(app, "Apps", "Velmarode", "main.py"), "import tkinter\n")

    def bundle(interpreter, source):
        return make_bundle(interpreter, app, str(tmp_path / "MyApp"), launcher, "MyApp", tkinter_source=source)
    return bundle


# (change to the installation or the interpreter, what the one line says)
@pytest.mark.parametrize("mutate, words", [
    pytest.param(replaced("DLLs/_tkinter.pyd", b"python312.dll", b"python37.dll"),
                 "DLLs/_tkinter.pyd is built for Python 3.7 (it imports python37.dll), and the bundled interpreter is "
                 "Python 3.12 (python312.dll); take tkinter from Python 3.12", id="another Python's"),
    pytest.param(patched_header("DLLs/_tkinter.pyd", 0x14C), "DLLs/_tkinter.pyd is built for x86, not x86-64",
                 id="not for x86-64"),
    pytest.param(removed("DLLs/tcl86t.dll"), "DLLs/tcl86t.dll, which _tkinter.pyd imports, is missing", id="no Tcl DLL"),
    pytest.param(removed("DLLs/tk86t.dll"), "DLLs/tk86t.dll, which _tkinter.pyd imports, is missing", id="no Tk DLL"),
    pytest.param(removed("tcl/tcl8.6/init.tcl"), "tcl/tcl8.6/init.tcl is missing (for tcl86t.dll), so Tk could not "
                 "start (\"Can't find a usable init.tcl\")", id="no init.tcl"),
    pytest.param(removed("tcl/tk8.6/tk.tcl"), "tcl/tk8.6/tk.tcl is missing (for tk86t.dll)", id="no tk.tcl"),
    pytest.param(removed("tcl"), "tcl/tcl8.6/init.tcl is missing", id="no tcl folder"),
    pytest.param(removed("Lib/tkinter"), "the package tkinter is missing: there is no Lib/tkinter/__init__.py",
                 id="no tkinter package"),
    pytest.param(removed("DLLs/_tkinter.pyd"), "holds no _tkinter.pyd", id="no _tkinter.pyd"),
    pytest.param(in_interpreter("DLLs/_tkinter.pyd"), "the interpreter already holds a tkinter of its own "
                 "(DLLs/_tkinter.pyd); nothing to add", id="the interpreter's own _tkinter"),
    pytest.param(in_interpreter("Lib/tkinter/__init__.py"), "already holds a tkinter of its own (Lib/tkinter)",
                 id="the interpreter's own tkinter"),
    pytest.param(archive_in_interpreter(["tkinter/__init__.pyc"]), "already holds a tkinter of its own "
                 "(python312.zip/tkinter)", id="tkinter in the standard library's archive"),
    pytest.param(in_interpreter("tcl/tcl8.6/init.tcl"), "the interpreter's folder already holds tcl; nothing was changed",
                 id="the interpreter's own tcl"),
    pytest.param(another_source(None), "is neither a folder, a .zip file nor an .msi file", id="a text file"),
    pytest.param(another_source([("../tcl/escaped.tcl", "")]), "holds a name that would land outside the folder",
                 id="a zip escaping its folder"),
    pytest.param(another_source([("notes.txt", "")]), "holds no _tkinter.pyd", id="a zip without the parts"),
])
def test_each_refusal_is_one_line_and_leaves_nothing(binaries, interpreter, bundle_with_tkinter, tmp_path, mutate,
                                                      words):
    source = installation(binaries, str(tmp_path / "Python312"))
    source = mutate(source, interpreter) or source
    with pytest.raises(Refusal) as refusal:
        bundle_with_tkinter(interpreter, source)
    assert words in str(refusal.value) and "\n" not in str(refusal.value), refusal.value
    assert sorted(os.listdir(str(tmp_path))) == sorted(["app", "interpreter", "Python312"] + (
        [os.path.basename(source)] if source.endswith(".zip") else []))


TOP_LEVEL = "import tkinter\n"
IN_FUNCTION = "def main():\n    import tkinter\n"


# (the application's main module, the part removed from a folder holding
# every part, the finding's start and what the user would see; None: no
# finding about tkinter)
@pytest.mark.parametrize("main, missing, finding", [
    pytest.param(TOP_LEVEL, None, None, id="every part"),
    pytest.param(TOP_LEVEL, "tkinter", ("problem: Apps/Velmarode/main.py: line 1: imports tkinter, which the "
                                        "interpreter does not find", "has no tkinter"), id="tkinter"),
    pytest.param(TOP_LEVEL, "_tkinter.pyd", ("problem: _tkinter.pyd: is not in the folder",
                                             "No module named '_tkinter'"), id="_tkinter.pyd"),
    pytest.param(TOP_LEVEL, "tcl86t.dll", ("problem: tcl86t.dll: _tkinter.pyd imports it",
                                           "DLL load failed while importing _tkinter"), id="tcl86t.dll"),
    pytest.param(TOP_LEVEL, "tk86t.dll", ("problem: tk86t.dll: _tkinter.pyd imports it",
                                          "DLL load failed while importing _tkinter"), id="tk86t.dll"),
    pytest.param(TOP_LEVEL, "tcl/tcl8.6/init.tcl", ("problem: tcl/tcl8.6/init.tcl: is missing, so Tk cannot start",
                                                    "Can't find a usable init.tcl"), id="init.tcl"),
    pytest.param(TOP_LEVEL, "tcl/tk8.6/tk.tcl", ("problem: tcl/tk8.6/tk.tcl: is missing, so Tk cannot start",
                                                 "Can't find a usable tk.tcl"), id="tk.tcl"),
    pytest.param(IN_FUNCTION, "tcl/tcl8.6/init.tcl", ("warning: tcl/tcl8.6/init.tcl: is missing",),
                 id="init.tcl, imported inside a function"),
    pytest.param("import os\n", "tcl/tcl8.6/init.tcl", None, id="init.tcl, tkinter not imported"),
])
def test_the_check_names_each_missing_part_and_what_the_user_sees(binaries, interpreter, launcher, tmp_path, main,
                                                                  missing, finding):
    staged = stage(installation(binaries, str(tmp_path / "Python312")), str(tmp_path / "work"), interpreter)[0]
    shutil.copytree(staged, interpreter, dirs_exist_ok=True)
    shutil.copyfile(launcher, os.path.join(interpreter, "MyApp.exe"))
    write(os.path.join(interpreter, "Apps", "Velmarode", "main.py"), main)
    if missing:
        removed(missing)(interpreter, None)
    findings = check(interpreter, "MyApp.exe")[1]
    lines = [line for line in without_unsigned_warning(findings.lines)
             if "tkinter" in line or "tcl" in line or "tk86t" in line]
    problems = 1 if finding and finding[0].startswith("problem: ") else 0
    assert (len(lines), findings.problems) == (1 if finding else 0, problems), findings.lines
    if finding:
        assert lines[0].startswith(finding[0]) and all(words in lines[0] for words in finding[1:]), lines
        assert "scripts/bundle --tkinter SRC" in lines[0] and "tkinter = \"PATH\"" in lines[0], lines


PTH_LINES = "python312.zip\r\n#import site\r\n"


@pytest.fixture(scope="module")
def tkinter_bundle_made(source_dir, launcher, binaries, tmp_path_factory):
    """scripts/bundle of an embeddable distribution whose python.exe is the
    stand-in that imports tkinter as Python does, with --tkinter from an
    installation: (its status, its lines, the folder)."""
    folder = str(tmp_path_factory.mktemp("tkinter-bundle"))
    embeddable = os.path.join(folder, "python-3.12-embed-amd64.zip")
    with zipfile.ZipFile(embeddable, "w") as archive:
        archive.write(built(os.path.join("tests", "bundle_fixture", "tkinter_python.exe")), "python.exe")
        for name in ("python312.dll", "vcruntime140.dll", "python312.zip"):
            archive.write(os.path.join(binaries, name), name)
        archive.writestr("python312._pth", PTH_LINES)
    app = os.path.join(folder, "app")
    write(os.path.join(app, "Apps", "Velmarode", "main.py"), "import tkinter\nimport _tkinter\n")
    out = os.path.join(folder, "MyApp")
    result = subprocess.run([os.path.join(source_dir, "scripts", "bundle"), "--python", embeddable, "--app", app,
                             "--launcher", launcher, "--name", "MyApp", "--out", out, "--tkinter",
                             installation(binaries, os.path.join(folder, "Python312"))],
                            capture_output=True, text=True)
    return result.returncode, (result.stdout + result.stderr).strip().splitlines(), out


def test_the_bundle_puts_the_parts_where_the_interpreter_finds_them(tkinter_bundle_made):
    status, lines, out = tkinter_bundle_made
    assert status == 0 and "will start" in lines[-2] and lines[-1].startswith("bundle: made "), lines
    assert any(line.startswith("bundle: added tkinter with Tcl/Tk 8.6: %d files, " % len(STAGED)) and
               line.endswith(" MiB") for line in lines), lines
    assert sorted(os.listdir(out)) == sorted(["Apps", "Lib", "MyApp.exe", "MyApp.ico", "_tkinter.pyd", "python.exe",
                                              "python312._pth", "python312.dll", "python312.zip", "tcl", "tcl86t.dll",
                                              "tk86t.dll", "tkinter", "turtle.py", "vcruntime140.dll"])
    assert [name for name in files_below(out) if name.startswith(("tcl/", "tkinter/"))] == [
        name for name in STAGED if name.startswith(("tcl/", "tkinter/"))]
    # No change to the ._pth beyond the lines that every bundle adds: . and the fault reporter's.
    assert read(os.path.join(out, "python312._pth")) == (
        PTH_LINES.replace("#import site", "import site") + ".\r\nLib\\site-packages\r\n").encode()


# (the part removed, the status the launcher relays, the line the stand-in
# writes on standard error)
@pytest.mark.parametrize("missing, status, line", [
    pytest.param(None, 0, None, id="every part"),
    pytest.param("tk86t.dll", 2, "ImportError: DLL load failed while importing _tkinter", id="no tk86t.dll"),
    pytest.param("tkinter", 3, "ModuleNotFoundError: No module named 'tkinter'", id="no tkinter"),
    pytest.param("tcl/tcl8.6/init.tcl", 4, "_tkinter.TclError: Can't find a usable init.tcl", id="no init.tcl"),
])
def test_the_launcher_under_wine_imports_tkinter(wine, tkinter_bundle_made, tmp_path, missing, status, line):
    assert tkinter_bundle_made[0] == 0, tkinter_bundle_made[1]
    out = str(tmp_path / "MyApp")
    shutil.copytree(tkinter_bundle_made[2], out)
    if missing:
        removed(missing)(out, None)
    # Windows loads the vcruntime140.dll beside python.exe, which Wine would
    # replace by its own unless told.
    result = wine.run(os.path.join(out, "MyApp.exe"), cwd=str(tmp_path), environment={
        "WINEDLLOVERRIDES": wine.environment["WINEDLLOVERRIDES"] + ";vcruntime140=n"})
    # Wine 10 may add its own line when a thread of its faults as the process
    # ends (the status is the interpreter's all the same): not the program's.
    said = [line for line in result.stderr.strip().splitlines() if not line.startswith("wine: ")]
    assert result.returncode == status, (result.returncode, said)
    assert (said[-1].startswith(line) if line else said == []), said


def tkinter_project(folder, modules, tool_lines=()):
    """A project whose application is these {path below Apps/Velmarode:
    source}, with an interpreter folder and pyproject.toml."""
    for relative, source in modules.items():
        write(os.path.join(folder, "Apps", "Velmarode", relative), source)
    os.makedirs(os.path.join(folder, "python", "DLLs"), exist_ok=True)
    os.makedirs(os.path.join(folder, "tcltk"), exist_ok=True)
    write(os.path.join(folder, "pyproject.toml"), "\n".join(
        ["[project]", 'name = "demo"', 'version = "1.0"', "", "[tool.velmarode-launcher]", 'python = "python"'] +
        list(tool_lines)) + "\n")
    return folder


# (the application's modules, the settings' lines, the file, line and module
# the refusal names; None: not refused)
@pytest.mark.parametrize("modules, tool_lines, named", [
    pytest.param({"main.py": "import os\nimport tkinter\n"}, [], "Apps/Velmarode/main.py, line 2, imports tkinter",
                 id="at the top level"),
    pytest.param({"main.py": "from . import gui\n", "gui.py": "def show():\n    from tkinter import ttk\n"}, [],
                 "Apps/Velmarode/gui.py, line 2, imports tkinter", id="inside a function of a sub-module"),
    pytest.param({"main.py": "import turtle\n"}, [], "Apps/Velmarode/main.py, line 1, imports turtle", id="turtle"),
    pytest.param({"main.py": "try:\n    import tkinter\nexcept ImportError:\n    tkinter = None\n"}, [], None,
                 id="under try/except ImportError"),
    pytest.param({"main.py": "import tkinter\n"}, ['tkinter = "tcltk"'], None, id="with the key"),
    pytest.param({"main.py": "import os\n"}, [], None, id="no tkinter"),
])
def test_the_release_refuses_an_application_importing_tkinter_without_the_key(tmp_path, modules, tool_lines, named):
    project = tkinter_project(str(tmp_path / "project"), modules, tool_lines)
    if named is None:
        refuse_missing_tkinter(read_settings(project))
        return
    with pytest.raises(Refusal) as refusal:
        make_release(project, str(tmp_path / "out"))
    said = str(refusal.value)
    assert said.startswith(os.path.join(project, "pyproject.toml") + ": [tool.velmarode-launcher] tkinter is "
                           "missing: " + named), said
    assert 'tkinter = "PATH"' in said and "\n" not in said and not os.path.exists(str(tmp_path / "out"))


def test_an_interpreter_with_a_tkinter_of_its_own_needs_no_key(tmp_path):
    project = tkinter_project(str(tmp_path / "project"), {"main.py": "import tkinter\n"})
    write(os.path.join(project, "python", "DLLs", "_tkinter.pyd"))
    refuse_missing_tkinter(read_settings(project))
