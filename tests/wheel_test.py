"""The kit as a wheel: scripts/wheel packs a copy of the kit (a Git
checkout with the launcher image as scripts/build leaves it in dist/), the
same bytes twice; what the wheel holds and says of itself, read with the
wheel and packaging libraries; and the wheel installed with pip into a
virtual environment (Debian's libraries through --system-site-packages),
run as `velmarode` from another folder, with a PATH holding only the tools
a step needs: no compiler, CMake, Ninja or ImageMagick, and no checkout to
import."""
import ast
import email.parser
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile

import pytest
from packaging.requirements import Requirement
from wheel.wheelfile import WheelFile

from conftest import SOURCE_DIR
from new_project_test import full_runtime, interpreter
from release_feed import Feed
from shipped_folder import copy_of_the_kit, read

COMMIT_TIME = 1700000000
# The programs the kit's steps run, each given to the installed kit by a
# link of its own; nothing else of /usr/bin is on its PATH.
TOOLS = ("makensis", "wixl", "msibuild", "msiinfo", "msiextract", "faketime", "wrestool", "icotool", "osslsigncode",
         "openssl")


def package_version():
    """The version the package's __init__.py states, read without importing it."""
    tree = ast.parse(read(os.path.join(SOURCE_DIR, "velmarode_launcher", "__init__.py")))
    return next(node.value.value for node in tree.body if isinstance(node, ast.Assign) and
                node.targets[0].id == "__version__")


def git(folder, *arguments):
    environment = dict(os.environ, GIT_AUTHOR_NAME="kit", GIT_AUTHOR_EMAIL="kit@example.invalid",
                       GIT_COMMITTER_NAME="kit", GIT_COMMITTER_EMAIL="kit@example.invalid",
                       GIT_AUTHOR_DATE="@%d +0000" % COMMIT_TIME, GIT_COMMITTER_DATE="@%d +0000" % COMMIT_TIME)
    return subprocess.run(["git", "-C", folder] + list(arguments), env=environment, capture_output=True, text=True,
                          check=True).stdout.strip()


@pytest.fixture(scope="module")
def packed(launcher, tmp_path_factory):
    """(the kit's copy, its commit, the wheel, the first build's bytes)."""
    kit = copy_of_the_kit(SOURCE_DIR, str(tmp_path_factory.mktemp("kit")))
    os.makedirs(os.path.join(kit, "dist"))
    image = os.path.join(kit, "dist", "launcher.exe")
    shutil.copyfile(launcher, image)
    git(kit, "init", "-q")
    git(kit, "add", "-A")
    git(kit, "commit", "-q", "-m", "the kit")
    with open(image + ".buildinfo", "w") as file:
        subprocess.run([os.path.join(kit, "scripts", "build-record"), image], stdout=file, check=True)
    environment = dict(os.environ)
    environment.pop("SOURCE_DATE_EPOCH", None)  # the commit's time, then
    builds = []
    for _ in range(2):
        made = subprocess.run([os.path.join(kit, "scripts", "wheel")], capture_output=True, text=True,
                              env=environment)
        assert made.returncode == 0, made.stdout + made.stderr
        wheel = os.path.join(kit, "dist", "velmarode_launcher-%s-py3-none-any.whl" % package_version())
        assert made.stdout.splitlines()[-1].startswith("SHA-256 of dist/%s: " % os.path.basename(wheel)), made.stdout
        builds.append(read(wheel))
    return kit, git(kit, "rev-parse", "HEAD"), wheel, builds


def test_the_same_commit_gives_the_same_wheel(packed):
    _, _, _, (first, second) = packed
    assert first == second


def test_the_wheel_holds_the_package_the_launcher_and_the_files_read_at_run_time(packed):
    kit, commit, wheel, _ = packed
    package = git(kit, "ls-files", "velmarode_launcher").splitlines()
    with WheelFile(wheel) as archive:
        # Reading each member checks it against the wheel's RECORD.
        members = {info.filename: archive.read(info.filename) for info in archive.infolist()}
        dates = {info.date_time for info in archive.infolist()}
    info = "velmarode_launcher-%s.dist-info/" % package_version()
    ours = {name: data for name, data in members.items() if not name.startswith(info)}
    assert sorted(ours) == sorted(package + ["velmarode_launcher/launcher/image/launcher.exe",
                                             "velmarode_launcher/launcher/image/launcher.exe.buildinfo",
                                             "velmarode_launcher/source-commit"])
    for name in package:
        assert ours[name] == read(os.path.join(kit, name)), name
    assert ours["velmarode_launcher/launcher/image/launcher.exe"] == read(os.path.join(kit, "dist", "launcher.exe"))
    record = ours["velmarode_launcher/launcher/image/launcher.exe.buildinfo"].decode()
    assert "Source-Commit: %s\n" % commit in record
    assert ours["velmarode_launcher/source-commit"].decode().split() == [commit, str(COMMIT_TIME)]
    assert dates == {(2023, 11, 14, 22, 13, 20)}


def test_the_metadata_names_the_kit_its_needs_and_its_command(packed):
    _, _, wheel, _ = packed
    info = "velmarode_launcher-%s.dist-info/" % package_version()
    with WheelFile(wheel) as archive:
        metadata = email.parser.Parser().parsestr(archive.read(info + "METADATA").decode("utf-8"))
        entry_points = archive.read(info + "entry_points.txt").decode()
        tags = email.parser.BytesParser().parsebytes(archive.read(info + "WHEEL"))
    with open(os.path.join(SOURCE_DIR, "README.md"), encoding="utf-8") as file:
        readme = file.read()
    assert (metadata["Name"], metadata["Version"], metadata["Requires-Python"]) == (
        "velmarode-launcher", package_version(), ">=3.11")
    assert metadata["Summary"] and metadata.get_payload().strip() == readme.strip()
    assert metadata["Description-Content-Type"] == "text/markdown"
    required = {str(Requirement(line)) for line in metadata.get_all("Requires-Dist")}
    assert required == {"packaging>=23.0", "pefile>=2023.2.7", "Pillow>=9.4.0", 'PyYAML>=6.0; extra == "winget"'}
    assert "velmarode = velmarode_launcher.__main__:console" in entry_points.splitlines()
    assert (tags["Root-Is-Purelib"], tags["Tag"]) == ("true", "py3-none-any")


@pytest.fixture(scope="module")
def installed(packed, tmp_path_factory):
    """A virtual environment with the wheel installed, and the folder of
    links to the tools its steps run."""
    _, _, wheel, _ = packed
    folder = tmp_path_factory.mktemp("installed")
    environment = str(folder / "environment")
    subprocess.run(["/usr/bin/python3", "-m", "venv", "--system-site-packages", environment], check=True)
    done = subprocess.run([os.path.join(environment, "bin", "pip"), "install", "--no-index", "--no-input",
                           "--disable-pip-version-check", wheel], capture_output=True, text=True,
                          env=dict(os.environ, PIP_CONFIG_FILE=os.devnull))
    assert done.returncode == 0, done.stdout + done.stderr
    tools = folder / "tools"
    tools.mkdir()
    for name in TOOLS:
        if shutil.which(name):
            os.symlink(shutil.which(name), tools / name)
    return environment, str(tools)


def velmarode(installed, cwd, *arguments, tools=True, without=()):
    """Runs the installed console script from `cwd`, PATH holding the
    environment's bin and the tools' links but those named in `without`."""
    environment_folder, tools_folder = installed
    path = [os.path.join(environment_folder, "bin")]
    if tools:
        kept = tempfile.mkdtemp(prefix="tools-", dir=cwd)
        for name in sorted(set(os.listdir(tools_folder)) - set(without)):
            os.symlink(os.readlink(os.path.join(tools_folder, name)), os.path.join(kept, name))
        path.append(kept)
    environment = {key: value for key, value in os.environ.items() if not key.startswith(("PYTHON", "VIRTUAL_ENV", "VELMARODE_"))}
    environment.update(PATH=os.pathsep.join(path), SOURCE_DATE_EPOCH=str(COMMIT_TIME),
                       VELMARODE_CACHE=os.path.join(cwd, ".cache"))
    return subprocess.run([os.path.join(environment_folder, "bin", "velmarode")] + list(arguments), cwd=cwd,
                          env=environment, stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=600)


def kit_commands():
    listed = subprocess.run([sys.executable, "-c", "from velmarode_launcher.__main__ import COMMANDS, ALIASES; "
                             "print(*COMMANDS, *ALIASES)"], cwd=SOURCE_DIR, capture_output=True, text=True, check=True)
    return listed.stdout.split()


def test_the_installed_kit_is_the_wheels_not_the_checkouts(installed, tmp_path):
    environment_folder, _ = installed
    found = subprocess.run([os.path.join(environment_folder, "bin", "python"), "-I", "-c",
                            "import velmarode_launcher; print(velmarode_launcher.__file__)"], cwd=SOURCE_DIR,
                           capture_output=True, text=True, check=True)
    assert found.stdout.startswith(environment_folder + os.sep)
    helped = velmarode(installed, str(tmp_path), "--help", tools=False)
    assert helped.returncode == 0 and helped.stdout.startswith("usage: velmarode ")
    told = velmarode(installed, str(tmp_path), "--version", tools=False)
    assert (told.returncode, told.stdout, told.stderr) == (0, "velmarode %s\n" % package_version(), "")


@pytest.mark.parametrize("command", kit_commands())
def test_each_command_answers_help_as_the_module_does(installed, tmp_path, command):
    helped = velmarode(installed, str(tmp_path), command, "--help", tools=False)
    expected = subprocess.run([sys.executable, "-m", "velmarode_launcher", command, "--help"], cwd=SOURCE_DIR,
                              capture_output=True, text=True)
    assert (helped.returncode, helped.stdout, helped.stderr) == (0, expected.stdout, "")


def new_project(installed, tmp_path, python_fixtures, installers=None):
    """`velmarode new` from the mirror of a release with its full runtime;
    with `installers` given, written into its settings."""
    version, python_dll, embeddable = interpreter(python_fixtures)
    mirror = Feed(str(tmp_path / "mirror"))
    mirror.add(version, embeddable, full_runtime(python_fixtures, python_dll), name="embed")
    project = str(tmp_path / "my-app")
    made = velmarode(installed, str(tmp_path), "new", project, "--python", version, "--offline", "--python-mirror",
                     mirror.folder)
    assert made.returncode == 0, made.stdout + made.stderr
    assert made.stdout.splitlines()[-1].endswith("make its installers with: velmarode ship %s" % project)
    if installers is not None:
        with open(os.path.join(project, "pyproject.toml"), "a", encoding="utf-8") as file:
            file.write("installers = %s\n" % json.dumps(installers))
    return project, version, python_dll


@pytest.mark.parametrize("installers, missing, said", [
    (["nsis"], "makensis", "makensis is not installed, and the setup program needs it: install the package nsis "
                           "on Debian and Ubuntu"),
    (["msi"], "wixl", "wixl is not installed, and the MSI needs it: install the package wixl on Debian and Ubuntu"),
    (["nsis"], "wrestool", "wrestool is not installed, and the setup program needs it: install the package "
                           "icoutils on Debian and Ubuntu"),
], ids=["makensis", "wixl", "icoutils"])
def test_a_missing_tool_is_refused_before_anything_is_made(installed, tmp_path, python_fixtures, installers,
                                                           missing, said):
    project, _, _ = new_project(installed, tmp_path, python_fixtures, installers)
    refused = velmarode(installed, str(tmp_path), "ship", project, "--offline", without=(missing,))
    assert (refused.returncode, refused.stderr.splitlines()[-1]) == (1, "ship: " + said)
    assert not os.path.exists(os.path.join(project, "dist"))


@pytest.mark.parametrize("arguments, said", [
    (["check-bundle", "--run", "."], "check-bundle: wine is not installed, and check-bundle --run needs it: install "
                                     "the package wine on Debian and Ubuntu"),
    (["update-key", "update.pem"], "update-key: openssl is not installed, and making an update key needs it: install "
                                   "the package openssl on Debian and Ubuntu"),
], ids=["wine", "openssl"])
def test_a_command_needing_a_missing_tool_refuses_before_it_starts(installed, tmp_path, arguments, said):
    refused = velmarode(installed, str(tmp_path), *arguments, tools=False)
    assert (refused.returncode, refused.stderr.splitlines()[-1]) == (1, said)
    assert os.listdir(tmp_path) == []


def test_the_installed_kit_ships_a_new_project_offline(packed, installed, tmp_path, python_fixtures):
    kit, commit, _, _ = packed
    project, version, python_dll = new_project(installed, tmp_path, python_fixtures)
    shipped = velmarode(installed, str(tmp_path), "ship", project, "--offline")
    assert shipped.returncode == 0, shipped.stdout + shipped.stderr
    # The launcher's code is the packed image's: only its resources are the project's.
    packed_image = hashlib.sha256(read(os.path.join(kit, "dist", "launcher.exe"))).hexdigest()
    assert "  launcher: my-app.exe holds the code of the kit's launcher image, SHA-256 %s" % packed_image in (
        shipped.stdout.splitlines())
    out = os.path.join(project, "dist")
    folder = os.path.join(out, "my-app-0.1.0")
    assert {"my-app-0.1.0-setup.exe", "my-app-0.1.0.msi", "my-app-0.1.0-win_amd64.zip", "my-app-0.1.0.cdx.json",
            "SHA256SUMS"} <= set(os.listdir(out))
    for part in ("my-app.exe", "python.exe", python_dll, "_tkinter.pyd", "my_app/__main__.py"):
        assert os.path.isfile(os.path.join(folder, part)), part
    with open(os.path.join(out, "my-app-0.1.0.cdx.json"), encoding="utf-8") as file:
        bill = json.load(file)
    tool = bill["metadata"]["tools"]["components"][0]
    assert (tool["name"], tool["version"]) == ("velmarode-launcher", package_version())
    launcher = next(item for item in bill["components"] if item["bom-ref"] == "launcher")
    assert launcher["pedigree"] == {"commits": [{"uid": commit}]}


def test_without_installers_no_installer_tool_is_asked_for(installed, tmp_path, python_fixtures):
    project, _, _ = new_project(installed, tmp_path, python_fixtures, installers=[])
    shipped = velmarode(installed, str(tmp_path), "ship", project, "--offline", without=TOOLS)
    assert shipped.returncode == 0, shipped.stdout + shipped.stderr
    assert sorted(os.listdir(os.path.join(project, "dist"))) == [
        "SHA256SUMS", "my-app-0.1.0", "my-app-0.1.0-win_amd64.zip", "my-app-0.1.0.cdx.json", "my-app.exe",
        "my-app.exe.buildinfo"]


def test_a_copy_of_the_kit_takes_its_own_commit_never_that_of_a_repository_around_it(tmp_path):
    outer = str(tmp_path / "outer")
    kit = os.path.join(outer, "kit")
    os.makedirs(os.path.join(kit, "scripts"))
    shutil.copytree(os.path.join(SOURCE_DIR, "velmarode_launcher"), os.path.join(kit, "velmarode_launcher"),
                    ignore=shutil.ignore_patterns("__pycache__"))
    # The record as a checkout holds it (an export by git archive fills it in).
    with open(os.path.join(kit, "scripts", "source-commit"), "w") as file:
        file.write("$Format:%H %ct$\n")
    git(outer, "init", "-q")
    git(outer, "commit", "-q", "--allow-empty", "-m", "someone else's")

    def record():
        said = subprocess.run([sys.executable, "-I", "-c", "import sys; sys.path.insert(0, sys.argv[1]); "
                               "from velmarode_launcher.source_date import source_record; print(*source_record())",
                               kit], capture_output=True, text=True, check=True)
        return said.stdout.split()
    assert record() == ["None", "None"]
    git(kit, "init", "-q")
    git(kit, "add", "-A")
    git(kit, "commit", "-q", "-m", "the kit")
    assert record() == [git(kit, "rev-parse", "HEAD"), str(COMMIT_TIME)]
