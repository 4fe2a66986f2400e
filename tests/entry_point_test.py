"""A project that keeps its own package layout: its entry point read from
pyproject.toml ([tool.velmarode-launcher] entry, else the one gui-script),
each refusal naming its key; the folder the bundle makes of it (the layout
as it is, the main module written to start the entry, the application's
dist-info and the launcher's icon) and the check following the imports from
the entry's module. The fixture interpreter stands in; the real one runs
such folders in application_windows_test.py."""
import base64
import csv
import hashlib
import os
import shutil
import subprocess
import zipfile
from email.parser import Parser

import pytest

from shipped_folder import read, write
from velmarode_launcher.bundle.entry_point import Entry, main_source, parse_entry
from velmarode_launcher.errors import Refusal
from velmarode_launcher.release.project_settings import TABLE, read_settings


@pytest.mark.parametrize("text, entry", [
    ("myapp", Entry("myapp", None)),
    ("my_app.gui:main", Entry("my_app.gui", "main")),
    ("my_app.gui : App.run", Entry("my_app.gui", "App.run")),  # as entry points allow it
    ("my-app", None),
    ("myapp:", None),
    (":main", None),
    ("myapp:main:again", None),
    ("1app", None),
    ("myapp.class:main", None),  # a keyword is no module's name
    ("myapp:main [extra]", None),
    ("", None),
])
def test_the_entry_s_forms(text, entry):
    assert parse_entry(text) == entry


# The functions the gui module defines; every other file is empty.
GUI = "def main():\n    return 0\n\n\ndef other():\n    return 1\n"


def project(folder, project_lines=(), tool_lines=(), files=("src/myapp/__init__.py", "src/myapp/__main__.py",
                                                              "src/myapp/gui.py")):
    for relative in files:
        write(os.path.join(folder, relative), GUI if relative.endswith("/gui.py") else "")
    os.makedirs(os.path.join(folder, "python"), exist_ok=True)
    write(os.path.join(folder, "pyproject.toml"), "\n".join(
        ["[project]", 'name = "My.App"', 'version = "1.0"'] + list(project_lines) +
        ["", "[%s]" % TABLE, 'python = "python"'] + list(tool_lines)) + "\n")
    return folder


@pytest.mark.parametrize("project_lines, tool_lines, entry, key", [
    ([], ['entry = "myapp"'], Entry("myapp", None), "[%s] entry" % TABLE),
    (["[project.gui-scripts]", 'my-app = "myapp.gui:main"'], [], Entry("myapp.gui", "main"),
     "[project.gui-scripts] my-app"),
    # entry chooses among several gui-scripts
    (["[project.gui-scripts]", 'a = "myapp.gui:main"', 'b = "myapp.gui:other"'], ['entry = "myapp.gui:other"'],
     Entry("myapp.gui", "other"), "[%s] entry" % TABLE),
    (["[project.gui-scripts]"], [], None, None),
], ids=["entry", "one gui-script", "entry among gui-scripts", "no gui-script"])
def test_the_entry_and_where_it_comes_from(tmp_path, project_lines, tool_lines, entry, key):
    folder = project(str(tmp_path), project_lines, tool_lines, files=("src/myapp/__init__.py",
                                                                     "src/myapp/__main__.py", "src/myapp/gui.py",
                                                                     "Apps/Velmarode/main.py"))
    settings = read_settings(folder)
    assert (settings.entry, settings.entry_key) == (entry, key)
    assert settings.app == (os.path.join(folder, "src") if entry else folder)
    assert settings.project_name == "My.App"


@pytest.mark.parametrize("project_lines, tool_lines, files, said", [
    ([], ['entry = "my-app"'], None,
     '[%s] entry "my-app" is no module name or module:function such as "myapp" or "myapp.gui:main"' % TABLE),
    ([], ['entry = "myapp.window:main"'], None,
     '[%s] entry "myapp.window:main": src holds no module myapp.window (myapp/window.py, or a package '
     'myapp/window/)' % TABLE),
    ([], ['entry = "other.gui:main"'], None, '[%s] entry "other.gui:main": src holds no package other' % TABLE),
    ([], ['entry = "myapp"'], ["src/myapp/__init__.py"],
     '[%s] entry "myapp": myapp is a package without __main__.py, which python -m cannot run' % TABLE),
    (["[project.gui-scripts]", 'b = "myapp.gui:main"', 'a = "myapp.gui:other"'], [], None,
     "[project.gui-scripts] holds a, b: name the one the launcher starts in [%s] entry" % TABLE),
    (["[project.gui-scripts]", 'a = "myapp gui"'], [], None, '[project.gui-scripts] a "myapp gui" is no module name'),
    (['dynamic = ["gui-scripts"]'], [], None, "[project.gui-scripts] are dynamic"),
    ([], ['entry = "myapp"'], ["myapp/__main__.py"],
     "[%s] app is not given and the project holds no folder src; with [%s] entry, name the folder" % (TABLE, TABLE)),
    ([], ['entry = "myapp"', 'app = "."'], ["myapp/__main__.py"],
     "[%s] app names the project's own folder, and with [%s] entry its whole contents are shipped" % (TABLE, TABLE)),
    ([], ['entry = "myapp.gui:mian"'], None,
     '[%s] entry "myapp.gui:mian": src/myapp/gui.py defines no mian, which the entry point calls' % TABLE),
    (["[project.gui-scripts]", 'a = "myapp:start"'], [], None,
     '[project.gui-scripts] a "myapp:start": src/myapp/__init__.py defines no start' % ()),
], ids=["no module name", "a module not there", "a package not there", "a package -m cannot run",
        "two gui-scripts", "a gui-script of the wrong form", "dynamic gui-scripts", "no src", "the project itself",
        "a function not there", "a package's function not there"])
def test_an_entry_that_cannot_start_is_refused_naming_its_key(tmp_path, project_lines, tool_lines, files, said):
    folder = project(str(tmp_path), project_lines, tool_lines, **({"files": files} if files else {}))
    with pytest.raises(Refusal) as refused:
        read_settings(folder)
    assert str(refused.value).startswith("%s: %s" % (os.path.join(folder, "pyproject.toml"), said)), str(refused.value)
    assert "\n" not in str(refused.value)


# The project's own layout: a package whose gui module fails in a function of its own.
LAYOUT = {
    "myapp/__init__.py": '"""The application."""\n',
    "myapp/__main__.py": "from myapp.gui import main\nmain()\n",
    "myapp/gui.py": "import sys\nfrom myapp import helpers\n\n\ndef main():\n    return helpers.status()\n",
    "myapp/helpers.py": "import missing_toolkit\n\n\ndef status():\n    return 3\n",
    "data.txt": "shipped too\n",
    "myapp.egg-info/PKG-INFO": "Version: 0.1\n",
}


@pytest.fixture(scope="module")
def interpreter(tmp_path_factory, python_fixtures):
    """The fixture interpreter as a folder, its standard library holding
    runpy, which the main module of a module entry imports."""
    folder = str(tmp_path_factory.mktemp("interpreter"))
    for name in ("python.exe", "python312.dll", "vcruntime140.dll"):
        shutil.copyfile(os.path.join(python_fixtures, name), os.path.join(folder, name))
    with zipfile.ZipFile(os.path.join(folder, "python312.zip"), "w") as archive:
        archive.writestr("encodings/__init__.py", "")
        archive.writestr("runpy.py", "")
    write(os.path.join(folder, "python312._pth"), "python312.zip\r\n.\r\n")
    return folder


def bundle(source_dir, launcher, interpreter, app, out, *options):
    result = subprocess.run([os.path.join(source_dir, "scripts", "bundle"), "--python", interpreter, "--app", app,
                             "--launcher", launcher, "--name", "MyApp", "--out", out] + list(options),
                            capture_output=True, text=True)
    return result.returncode, result.stdout.strip().splitlines(), result.stderr.strip().splitlines()


# Python 3.8 and later cache compiled modules in the application's data folder
# where none were compiled beside main.py (a folder that cannot be written).
CACHE = ('if (sys.version_info >= (3, 8) and sys.pycache_prefix is None and os.environ.get("LOCALAPPDATA")\n'
         '        and not os.path.isdir(os.path.join(os.path.dirname(os.path.abspath(__file__)), "__pycache__"))):\n'
         '    sys.pycache_prefix = os.path.join(os.environ["LOCALAPPDATA"], \'MyApp\', \'pycache\')\n\n')


@pytest.mark.parametrize("entry, main", [
    ("myapp", '"""Runs myapp as python -m myapp runs it; written by the bundle."""\nimport os\nimport runpy\n'
              'import sys\n\n' + CACHE + 'runpy.run_module(\'myapp\', run_name="__main__", alter_sys=True)\n'),
    ("myapp.gui:main", '"""Calls myapp.gui:main, its return value the exit status; written by the bundle."""\n'
                       "import os\nimport sys\n\n" + CACHE +
                       "from myapp.gui import main as entry_point\n\nsys.exit(entry_point())\n"),
])
def test_the_folder_of_an_entry_and_the_check_following_its_imports(source_dir, launcher, interpreter, tmp_path,
                                                                   entry, main):
    app = str(tmp_path / "src")
    for relative, text in LAYOUT.items():
        write(os.path.join(app, relative), text)
    out = str(tmp_path / "MyApp")
    status, output, errors = bundle(source_dir, launcher, interpreter, app, out, "--entry", entry, "--keep")
    # The check reads the project's own module, three imports away from the main module.
    assert status == 1 and ("problem: myapp/helpers.py: line 1: imports missing_toolkit, which the interpreter does "
                            "not find, so the application stops there with ModuleNotFoundError; add the distribution "
                            "that provides it to the requirements (scripts/bundle --requirements), or ship it in the "
                            "folder") in output, output + errors
    assert not [line for line in output if line.startswith("problem:") and "missing_toolkit" not in line], output
    assert read(os.path.join(out, "Apps", "Velmarode", "main.py")).decode() == main
    for relative in LAYOUT:
        assert os.path.isfile(os.path.join(out, relative)) == (not relative.startswith("myapp.egg-info")), relative


# (the entry, the application's module, what the interpreter's standard
# library holds of that name, where the check says it is found first)
@pytest.mark.parametrize("entry, own, library, found", [
    ("json:main", "json/__init__.py", "json/__init__.py", "in python312.zip/json/__init__.py"),
    ("site", "site/__main__.py", "site.py", "built into python312.dll"),  # frozen from 3.11 on
    ("time:main", "time.py", None, "built into python312.dll"),
], ids=["a standard library package", "a frozen module", "a built-in module"])
def test_an_entry_the_interpreter_finds_in_itself_first_is_refused_by_the_check(source_dir, launcher, interpreter,
                                                                                tmp_path, entry, own, library, found):
    python = str(tmp_path / "python")
    shutil.copytree(interpreter, python)
    if library:
        with zipfile.ZipFile(os.path.join(python, "python312.zip"), "a") as archive:
            archive.writestr(library, "")
    app = str(tmp_path / "src")
    write(os.path.join(app, own), "def main():\n    return 0\n")
    status, output, errors = bundle(source_dir, launcher, python, app, str(tmp_path / "MyApp"), "--entry", entry)
    module = entry.split(":")[0]
    said = ("problem: Apps/Velmarode/main.py: it starts the module %s, but the interpreter finds %s first %s, so the "
            "application's %s never runs" % (module, module, found, module))
    assert status == 1 and any(line.startswith(said) for line in output), output + errors


def test_the_check_refuses_a_main_module_calling_a_function_the_entry_s_module_lacks(source_dir, launcher,
                                                                                     interpreter, tmp_path):
    app = str(tmp_path / "src")
    write(os.path.join(app, "myapp", "__init__.py"), "")
    write(os.path.join(app, "myapp", "gui.py"), GUI)
    out = str(tmp_path / "MyApp")
    status, output, errors = bundle(source_dir, launcher, interpreter, app, out, "--entry", "myapp.gui:main")
    assert status == 0, output + errors
    write(os.path.join(out, "myapp", "gui.py"), "def mian():\n    return 0\n")
    checked = subprocess.run([os.path.join(source_dir, "scripts", "check-bundle"), out], capture_output=True,
                             text=True)
    assert checked.returncode == 1 and ("problem: myapp/gui.py: defines no main, which Apps/Velmarode/main.py calls "
                                        "as the entry point myapp.gui:main") in checked.stdout, checked.stdout


@pytest.mark.parametrize("compiled_beside_main, cached_in", [
    (False, "data folder"),  # an MSIX package: nothing compiled beside main.py, and the folder cannot take it
    (True, "folder"),  # compiled as it was installed, or written there at a first start
])
def test_main_keeps_compiled_modules_in_the_data_folder_only_where_the_folder_holds_none(tmp_path, compiled_beside_main,
                                                                                         cached_in):
    folder, data = tmp_path / "MyApp", tmp_path / "LocalAppData"
    write(str(folder / "myapp" / "__init__.py"), "")
    write(str(folder / "myapp" / "gui.py"), "def main():\n    return 0\n")
    write(str(folder / "Apps" / "Velmarode" / "main.py"), main_text("myapp.gui:main"))
    if compiled_beside_main:
        (folder / "Apps" / "Velmarode" / "__pycache__").mkdir()
    # Run by its path, main.py itself is not compiled: only what it imports is.
    subprocess.run(["/usr/bin/python3", str(folder / "Apps" / "Velmarode" / "main.py")], check=True,
                   env={"PATH": os.environ["PATH"], "PYTHONPATH": str(folder), "LOCALAPPDATA": str(data)})
    beside = list((folder / "myapp").glob("__pycache__/gui.*.pyc"))
    in_data = list(data.glob("MyApp/pycache/**/myapp/gui.*.pyc"))
    assert (bool(beside), bool(in_data)) == (cached_in == "folder", cached_in == "data folder"), (beside, in_data)


def main_text(entry):
    """The main.py the bundle writes for the entry."""
    return main_source(parse_entry(entry), "MyApp")


def test_the_application_s_dist_info_lists_its_files(source_dir, launcher, interpreter, tmp_path):
    app = str(tmp_path / "src")
    write(os.path.join(app, "myapp", "__init__.py"), "")
    write(os.path.join(app, "myapp", "gui.py"), "def main():\n    return 0\n")
    out = str(tmp_path / "MyApp")
    status, output, errors = bundle(source_dir, launcher, interpreter, app, out, "--entry", "myapp.gui:main",
                                    "--version", "2.0.0")
    assert status == 0, output + errors
    info = os.path.join(out, "Lib", "site-packages", "myapp-2.0.0.dist-info")
    assert sorted(os.listdir(info)) == ["INSTALLER", "METADATA", "RECORD"]
    metadata = Parser().parsestr(read(os.path.join(info, "METADATA")).decode())
    assert (metadata["Name"], metadata["Version"]) == ("MyApp", "2.0.0")
    # Each row's hash and size are those of the file it names, relative to site-packages.
    with open(os.path.join(info, "RECORD"), newline="") as file:
        rows = list(csv.reader(file))
    site_packages = os.path.join(out, "Lib", "site-packages")
    listed = {}
    for path, digest, size in rows:
        if path.endswith("RECORD"):
            assert (digest, size) == ("", "")
            continue
        data = read(os.path.normpath(os.path.join(site_packages, path)))
        assert digest == "sha256=" + base64.urlsafe_b64encode(hashlib.sha256(data).digest()).decode().rstrip("=")
        assert int(size) == len(data)
        listed[path] = True
    assert {"../../myapp/gui.py", "../../Apps/Velmarode/main.py", "../../MyApp.ico"} <= set(listed)
    # importlib.metadata finds it only where the search path lists site-packages.
    assert "Lib\\site-packages" in read(os.path.join(out, "python312._pth")).decode().splitlines()


@pytest.mark.parametrize("name, said", [
    ("Apps", "holds Apps, and with an entry the bundle writes Apps/Velmarode/main.py itself"),
    ("python.exe", "holds python.exe, as the interpreter's folder does; rename it"),
    ("MyApp.ico", "holds MyApp.ico, which the bundle writes beside the launcher; rename it"),
])
def test_a_name_the_folder_holds_already_is_refused_before_anything_is_made(source_dir, launcher, interpreter,
                                                                           tmp_path, name, said):
    app = str(tmp_path / "src")
    write(os.path.join(app, "myapp.py"), "")
    write(os.path.join(app, name, "x") if name == "Apps" else os.path.join(app, name), "")
    out = str(tmp_path / "MyApp")
    status, output, errors = bundle(source_dir, launcher, interpreter, app, out, "--entry", "myapp")
    assert status == 1 and len(errors) == 1 and errors[0].startswith("bundle: --app %s %s" % (app, said)), errors
    assert not os.path.exists(out)
