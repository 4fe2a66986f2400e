"""`ship new` then scripts/ship, as a person starting a project does: the
project names Python 3.7.3 by its version with tkinter = true, and its
installers are made offline from a mirror folder laid out as python.org's
/ftp/python/ (the manifest, the real 3.7.3 embeddable distribution named by
LAUNCHER_TEST_WINDOWS_PYTHON, and a full runtime holding the stand-in
tkinter parts). Without the real interpreter the fixture one stands in, as
3.12.8. And what `ship new` refuses, with DIR left as it was."""
import os
import re
import subprocess
import sys
import tomllib
import zipfile

import pytest

from conftest import SOURCE_DIR, built
from release_feed import Feed, sha256_of
from shipped_folder import copy_of_the_kit, read

REAL_PYTHON = os.environ.get("LAUNCHER_TEST_WINDOWS_PYTHON") or os.path.join(
    os.path.dirname(SOURCE_DIR), "shared", "windows-python", "python-3.7.3-embed-amd64.zip")
TREES = os.path.join(SOURCE_DIR, "tests", "bundle_fixture", "tkinter_parts")


def interpreter(python_fixtures):
    """(the release's version, its python3XX.dll, the embeddable's members)."""
    if os.path.isfile(REAL_PYTHON) and zipfile.is_zipfile(REAL_PYTHON):
        with zipfile.ZipFile(REAL_PYTHON) as archive:
            return "3.7.3", "python37.dll", {name: archive.read(name) for name in archive.namelist()}
    names = ("python.exe", "python312.dll", "vcruntime140.dll", "python312.zip")
    members = {name: read(os.path.join(python_fixtures, name)) for name in names}
    members["python312._pth"] = "python312.zip\n.\n"
    members["pythonw.exe"] = windowed(members["python.exe"])  # the template's document type starts it
    return "3.12.8", "python312.dll", members


def windowed(image):
    """A copy of a console program's image made a windowed one, as pythonw.exe is."""
    import pefile
    program = pefile.PE(data=image)
    program.OPTIONAL_HEADER.Subsystem = pefile.SUBSYSTEM_TYPE["IMAGE_SUBSYSTEM_WINDOWS_GUI"]
    return bytes(program.write())


def full_runtime(python_fixtures, python_dll):
    """A Windows installation's DLLs, Lib\\tkinter and tcl with the stand-in
    tkinter parts, _tkinter.pyd importing the release's python3XX.dll."""
    tkinter = read(built(os.path.join("tests", "bundle_fixture", "_tkinter.pyd")))
    # The import table names the DLL by a NUL-ended string: a shorter name fits in its place.
    tkinter = tkinter.replace(b"python312.dll\0", python_dll.encode() + b"\0" * (14 - len(python_dll)))
    members = {"DLLs/_tkinter.pyd": tkinter}
    for name in ("tcl86t.dll", "tk86t.dll"):
        members["DLLs/" + name] = read(os.path.join(python_fixtures, name))
    for below, _, names in os.walk(TREES):
        for name in names:
            relative = os.path.relpath(os.path.join(below, name), TREES).replace(os.sep, "/")
            members[("Lib/" if relative.startswith("tkinter/") else "") + relative] = read(os.path.join(below, name))
    return members


@pytest.fixture(scope="module")
def kit(source_dir, tmp_path_factory):
    return copy_of_the_kit(source_dir, str(tmp_path_factory.mktemp("kit")))


def run(kit, script, *arguments, cache):
    environment = dict(os.environ, VELMARODE_CACHE=cache, SOURCE_DATE_EPOCH="1700000000")
    return subprocess.run([os.path.join(kit, "scripts", script)] + list(arguments), capture_output=True, text=True,
                          env=environment)


def test_ship_new_then_ship_makes_the_installers_offline_from_a_mirror(kit, python_fixtures, tmp_path):
    for name in ("tcl86t.dll", "tk86t.dll"):
        built(os.path.join("tests", "bundle_fixture", name))
    version, python_dll, embeddable = interpreter(python_fixtures)
    mirror = Feed(str(tmp_path / "mirror"))
    entries = mirror.add(version, embeddable, full_runtime(python_fixtures, python_dll), name="embed")
    project, cache = str(tmp_path / "my-app"), str(tmp_path / "cache")

    made = run(kit, "new", project, "--python", version, "--offline", "--python-mirror", mirror.folder, cache=cache)
    assert made.returncode == 0, made.stdout + made.stderr
    assert made.stdout.splitlines()[-1] == ("new: %s: a project shipping Python %s with tkinter; make its installers "
                                            "with: scripts/ship %s" % (project, version, project))
    with open(os.path.join(project, "pyproject.toml"), "rb") as file:
        settings = tomllib.load(file)
    assert settings["project"]["name"] == "my-app"
    assert settings["tool"]["velmarode-launcher"] == {"python": version, "tkinter": True, "app": "src",
                                                      "python-mirror": mirror.folder, "file-types": [
                                                          {"extension": ".my_app", "description": "my-app document"}]}
    assert settings["project"]["gui-scripts"] == {"my-app": "my_app.__main__:main"}
    main = os.path.join(project, "src", "my_app", "__main__.py")
    compile(read(main), main, "exec")
    assert b'iconbitmap(default=ICON)' in read(main) and b'"my-app.ico"' in read(main)
    assert b"velmarode_instance.claim(handed)" in read(main)

    shipped = run(kit, "ship", project, "--offline", cache=cache)
    lines = shipped.stdout.splitlines()
    assert shipped.returncode == 0, shipped.stdout + shipped.stderr
    out = os.path.join(project, "dist")
    assert {"my-app-0.1.0-setup.exe", "my-app-0.1.0.msi"} <= set(os.listdir(out))
    folder = os.path.join(out, "my-app-0.1.0")
    for part in ("python.exe", python_dll, "_tkinter.pyd", "tcl86t.dll", "tkinter/__init__.py", "tcl/tk8.6/tk.tcl",
                 "my-app.ico", "my_app/__main__.py", "Apps/Velmarode/main.py",
                 "Lib/site-packages/my_app-0.1.0.dist-info/METADATA", "Lib/site-packages/velmarode_instance.py",
                 "pythonw.exe"):
        assert os.path.isfile(os.path.join(folder, part)), part
    embed_sha, core_sha = entries[0]["hash"]["sha256"], entries[-1]["hash"]["sha256"]
    assert "  Python %s's embeddable distribution from %s, SHA-256 %s (python-sha256 pins it)" % (
        version, os.path.join(mirror.folder, version, "python-%s-embed-amd64.zip" % version), embed_sha) in lines
    assert "  Python %s's full runtime (for tkinter) from %s, SHA-256 %s (tkinter-sha256 pins it)" % (
        version, os.path.join(mirror.folder, version, "python-%s-amd64.zip" % version), core_sha) in lines
    assert sorted(os.listdir(os.path.join(cache, "sha256"))) == sorted([embed_sha + ".zip", core_sha + ".zip"])
    assert sha256_of(os.path.join(cache, "sha256", embed_sha + ".zip")) == embed_sha


@pytest.mark.parametrize("arguments, status, said", [
    (["--offline"], 2, "new: --offline reads no feed, so it needs --python X.Y.Z"),
    (["--python", "3.13"], 2, 'new: --python "3.13" is no release such as 3.13.1'),
    (["--python", "3.13.1", "--python-mirror", "nowhere"], 1, "new: the mirror folder nowhere does not exist"),
    (["--python", "3.13.1", "--name", "my app"], 1,
     'new: "my app" is no project name such as my-app: letters, digits, and . _ - between them'),
], ids=["offline without a version", "no release", "no mirror folder", "no project name"])
def test_ship_new_refuses_in_one_line_and_writes_nothing(tmp_path, arguments, status, said):
    project = str(tmp_path / "project")
    result = subprocess.run([sys.executable, "-m", "velmarode_launcher", "new", project] + arguments, capture_output=True,
                            text=True, cwd=SOURCE_DIR if "nowhere" not in arguments else str(tmp_path),
                            env=dict(os.environ, PYTHONPATH=SOURCE_DIR))
    assert (result.returncode, result.stderr.splitlines()[-1]) == (status, said)
    assert not os.path.exists(project)


def test_ship_new_takes_only_an_empty_folder(tmp_path):
    project = tmp_path / "project"
    project.mkdir()
    (project / "notes.txt").write_text("mine")
    result = subprocess.run([sys.executable, "-m", "velmarode_launcher", "new", str(project), "--python", "3.13.1"],
                            capture_output=True, text=True, cwd=SOURCE_DIR)
    assert result.returncode == 1 and re.fullmatch(r"new: .*project is not an empty folder; name a new one",
                                                   result.stderr.strip())
    assert os.listdir(project) == ["notes.txt"]


@pytest.fixture
def mirror(python_fixtures, tmp_path):
    """A mirror folder holding the release and its full runtime: (its folder,
    the version, the python3XX.dll, the manifest's entries)."""
    for name in ("tcl86t.dll", "tk86t.dll"):
        built(os.path.join("tests", "bundle_fixture", name))
    version, python_dll, embeddable = interpreter(python_fixtures)
    feed = Feed(str(tmp_path / "mirror"))
    entries = feed.add(version, embeddable, full_runtime(python_fixtures, python_dll), name="embed")
    return feed.folder, version, python_dll, entries


def bundle(launcher, tmp_path, *arguments):
    app = tmp_path / "app" / "Apps" / "Velmarode"
    app.mkdir(parents=True, exist_ok=True)
    (app / "main.py").write_text("import tkinter\n")
    return subprocess.run([sys.executable, "-m", "velmarode_launcher", "bundle", "--launcher", launcher, "--name", "MyApp", "--app",
                           str(tmp_path / "app"), "--out", str(tmp_path / "out")] + list(arguments),
                          capture_output=True, text=True, cwd=SOURCE_DIR,
                          env=dict(os.environ, VELMARODE_CACHE=str(tmp_path / "cache")))


def test_bundle_takes_the_interpreter_and_tkinter_by_their_version(launcher, mirror, tmp_path):
    folder, version, python_dll, entries = mirror
    wrong = "0" * 64
    refused = bundle(launcher, tmp_path, "--python", version, "--python-mirror", folder, "--python-sha256", wrong)
    assert refused.returncode == 1 and refused.stderr.splitlines()[-1] == (
        "bundle: Python %s's embeddable distribution from %s does not match: its SHA-256 is %s, and the pin "
        "python-sha256 gives %s; nothing was kept" % (version, os.path.join(folder, version, "python-%s-embed-amd64.zip"
                                                                           % version), entries[0]["hash"]["sha256"],
                                                     wrong))
    assert not os.path.exists(tmp_path / "out") and os.listdir(tmp_path / "cache" / "sha256") == []

    made = bundle(launcher, tmp_path, "--python", version, "--tkinter", version, "--python-mirror", folder,
                  "--offline")
    assert made.returncode == 0, made.stdout + made.stderr
    for part in ("python.exe", python_dll, "_tkinter.pyd", "tkinter/__init__.py", "tcl/tcl8.6/init.tcl"):
        assert os.path.isfile(os.path.join(tmp_path, "out", part)), part


@pytest.mark.parametrize("arguments, said", [
    (["--python", "vendor", "--python-sha256", "0" * 64],
     "bundle: --python-sha256 pins --python X.Y.Z, a release by its version, or a file; vendor is a folder"),
    (["--python", "3.7.3", "--tkinter-sha256", "0" * 64],
     "bundle: --tkinter-sha256 pins --tkinter X.Y.Z, a release by its version, or a file; --tkinter is not given"),
], ids=["python pin with a folder", "tkinter pin without tkinter"])
def test_bundle_pins_go_with_versions_or_files(tmp_path, arguments, said):
    (tmp_path / "vendor").mkdir()
    result = subprocess.run([sys.executable, "-m", "velmarode_launcher", "bundle", "--app", str(tmp_path), "--out",
                             str(tmp_path / "out")] + arguments, capture_output=True, text=True, cwd=str(tmp_path),
                            env=dict(os.environ, PYTHONPATH=SOURCE_DIR))
    assert (result.returncode, result.stderr.splitlines()[-1]) == (2, said)
