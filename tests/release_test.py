"""scripts/ship as a person who ships uses it: a project with its
pyproject.toml, Apps/Velmarode/main.py, a local wheel as its one dependency
and the fixture interpreter as a zip, shipped into a folder; the sums
checked by sha256sum; a second run giving the same sums; refusals before
anything is made; a failing step leaving nothing under a final name; and
the NSIS installer installed under Wine.

The runs use a copy of the kit, so that its scripts/build builds in a build
folder of its own, away from the one the other tests use.
"""
import hashlib
import os
import subprocess
import sys
import zipfile

import pefile
import pytest

import image_contract
from shipped_folder import alive, copy_of_the_kit, read
from throwaway_pki import ThrowawayPki

NAME = "Velmarode Demo"
VERSION = "1.2.0"
EPOCH = "1700000000"
HELPER = "velmarode_helper"


@pytest.fixture(scope="module")
def kit(source_dir, tmp_path_factory):
    """The kit's sources, without build outputs or Git's folder."""
    return copy_of_the_kit(source_dir, str(tmp_path_factory.mktemp("kit")))


def helper_wheel(folder, work):
    """A pure-Python wheel, packed by Debian's wheel from a small tree."""
    tree = os.path.join(work, "helper-tree")
    os.makedirs(os.path.join(tree, HELPER))
    os.makedirs(os.path.join(tree, HELPER + "-1.0.dist-info"))
    with open(os.path.join(tree, HELPER, "__init__.py"), "w") as file:
        file.write("ANSWER = 42\n")
    with open(os.path.join(tree, HELPER + "-1.0.dist-info", "METADATA"), "w") as file:
        file.write("Metadata-Version: 2.1\nName: velmarode-helper\nVersion: 1.0\n")
    with open(os.path.join(tree, HELPER + "-1.0.dist-info", "WHEEL"), "w") as file:
        file.write("Wheel-Version: 1.0\nGenerator: release_test\nRoot-Is-Purelib: true\nTag: py3-none-any\n")
    packed = subprocess.run([sys.executable, "-m", "wheel", "pack", tree, "-d", folder], capture_output=True,
                            text=True)
    assert packed.returncode == 0, "Debian's python3-wheel could not pack the fixture wheel: " + packed.stderr


def pyproject(without=(), project_lines=(), tool_lines=()):
    """The fixture's pyproject.toml, with the keys named in `without` left
    out and the lines given added to its tables. It names no installers:
    both are made by default."""
    described = ['name = "velmarode-demo"', 'version = "%s"' % VERSION, 'dependencies = ["velmarode-helper==1.0"]']
    tool = ['python = "interpreter/python-fixture.zip"', 'icon = "icon.png"', 'exe-name = "%s"' % NAME,
            'publisher = "Velmarode Test"', 'find-links = ["wheels"]', "no-index = true"]
    kept = lambda lines: [line for line in lines if line.split(" = ")[0] not in without]  # noqa: E731
    return "\n".join(["[project]"] + kept(described) + list(project_lines) + ["", "[tool.velmarode-launcher]"] +
                     kept(tool) + list(tool_lines)) + "\n"


def make_project(folder, python_fixtures, **changes):
    """The fixture project: pyproject.toml, the application, an icon, the
    fixture interpreter as a zip and the wheel of its dependency."""
    os.makedirs(os.path.join(folder, "Apps", "Velmarode"))
    with open(os.path.join(folder, "Apps", "Velmarode", "main.py"), "w") as file:
        file.write("print('Velmarode')\n")
    os.makedirs(os.path.join(folder, "interpreter"))
    with zipfile.ZipFile(os.path.join(folder, "interpreter", "python-fixture.zip"), "w") as archive:
        for name in sorted(os.listdir(python_fixtures)):
            if not name.endswith(".pyd"):  # the extension modules there are other tests' packages
                archive.write(os.path.join(python_fixtures, name), name)
    subprocess.run(["convert", "-size", "256x256", "gradient:#2040e0-#20c0a0", os.path.join(folder, "icon.png")],
                   check=True)
    os.makedirs(os.path.join(folder, "wheels"))
    helper_wheel(os.path.join(folder, "wheels"), os.path.dirname(folder))
    with open(os.path.join(folder, "pyproject.toml"), "w") as file:
        file.write(pyproject(**changes))
    return folder


def ship(kit, project, *options, epoch=EPOCH, cwd=None):
    environment = dict(os.environ)
    environment.pop("SOURCE_DATE_EPOCH", None)
    if epoch:
        environment["SOURCE_DATE_EPOCH"] = epoch
    return subprocess.run([os.path.join(kit, "scripts", "ship"), project] + list(options), capture_output=True,
                          text=True, env=environment, cwd=cwd)


ARTIFACTS = sorted([NAME + ".exe", NAME + ".exe.buildinfo", "%s-%s" % (NAME, VERSION),
                    "%s-%s.cdx.json" % (NAME, VERSION), "%s-%s-win_amd64.zip" % (NAME, VERSION), "%s-%s-setup.exe" % (NAME, VERSION),
                    "%s-%s.msi" % (NAME, VERSION), "SHA256SUMS"])


MSIX = ['installers = ["msix"]', 'msix-publisher = "CN=Velmarode Test"']
MAKEMSIX = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "..", "shared", "makemsix",
                        "bin", "makemsix")


def sums_check(folder):
    return subprocess.run(["sha256sum", "--strict", "-c", "SHA256SUMS"], cwd=folder, capture_output=True, text=True)


def listing(folder):
    return sorted(os.path.relpath(os.path.join(root, name), folder) for root, folders, names in os.walk(folder)
                  for name in names + folders)


@pytest.fixture(scope="module")
def shipped(kit, python_fixtures, tmp_path_factory):
    """The fixture project, a Git checkout committed at EPOCH, shipped into
    its default folder dist/ with SOURCE_DATE_EPOCH set to the same time."""
    project = make_project(str(tmp_path_factory.mktemp("shipped") / "project"), python_fixtures)
    commit_time = dict(os.environ, GIT_AUTHOR_DATE="@%s +0000" % EPOCH, GIT_COMMITTER_DATE="@%s +0000" % EPOCH)
    for command in (["init", "-q"], ["add", "."], ["-c", "user.name=Test", "-c", "user.email=test@example.invalid",
                                                    "commit", "-q", "-m", "project"]):
        subprocess.run(["git", "-C", project] + command, check=True, capture_output=True, env=commit_time)
    result = ship(kit, project)
    return project, os.path.join(project, "dist"), result


def test_ship_writes_every_artifact_and_sums_that_check(shipped, kit):
    project, out, result = shipped
    lines = result.stdout.splitlines()
    assert result.returncode == 0, result.stdout + result.stderr
    assert sorted(os.listdir(out)) == ARTIFACTS
    # The folder is checked once; the kit's own dist/ is not written.
    assert len([line for line in lines if "check-bundle: " in line]) == 1, lines
    assert not os.path.exists(os.path.join(kit, "dist"))
    check = sums_check(out)
    assert check.returncode == 0, check.stdout + check.stderr
    summed = sorted(line.split(": ")[0] for line in check.stdout.splitlines())
    assert summed == [name for name in ARTIFACTS if os.path.isfile(os.path.join(out, name)) and name != "SHA256SUMS"]
    steps = [line.split(":")[1].strip() for line in lines if line.startswith("ship: ") and line.count(":") > 1]
    wanted = ["launcher", "folder", "archive", "installer", "MSI"]
    assert steps[:len(wanted)] == wanted, lines
    assert lines[-1].startswith("ship: %s %s: %d artifacts in " % (NAME, VERSION, len(ARTIFACTS) - 1))
    folder = os.path.join(out, "%s-%s" % (NAME, VERSION))
    with open(os.path.join(out, NAME + ".exe"), "rb") as built, open(os.path.join(folder, NAME + ".exe"), "rb") as inside:
        assert built.read() == inside.read()
    assert os.path.isfile(os.path.join(folder, "Lib", "site-packages", HELPER, "__init__.py"))


def test_the_shipped_launcher_is_the_kit_s_image_with_the_project_s_resources(shipped, launcher):
    project, out, result = shipped
    path = os.path.join(out, NAME + ".exe")
    image = image_contract.Image(read(path))
    assert image_contract.problems(image, written=True) == []
    assert image_contract.code_differences(image, image_contract.Image(read(launcher))) == []
    strings = {key.decode(): value.decode() for info in pefile.PE(path).FileInfo[0]
               for table in getattr(info, "StringTable", []) for key, value in table.entries.items()}
    assert strings == {"CompanyName": "Velmarode Test", "FileDescription": NAME, "ProductName": NAME,
                       "FileVersion": VERSION, "ProductVersion": VERSION, "OriginalFilename": NAME + ".exe",
                       "InternalName": NAME + ".exe"}
    record = dict(line.split(": ", 1) for line in read(path + ".buildinfo").decode().splitlines())
    assert record["SHA-256"] == hashlib.sha256(read(path)).hexdigest()
    assert record["Written-From-SHA-256"] == hashlib.sha256(read(launcher)).hexdigest()
    assert "launcher: %s, the kit's launcher with the icon icon.png" % (NAME + ".exe") in result.stdout


def version_fields(path):
    """A program's version resource: its four fixed numbers and its texts."""
    image = pefile.PE(path)
    fixed = image.VS_FIXEDFILEINFO[0]
    return ((fixed.FileVersionMS >> 16, fixed.FileVersionMS & 0xFFFF, fixed.FileVersionLS >> 16,
             fixed.FileVersionLS & 0xFFFF), {key.decode(): value.decode() for info in image.FileInfo[0]
                                             for table in getattr(info, "StringTable", [])
                                             for key, value in table.entries.items()})


def test_the_setup_program_carries_the_launcher_s_version_numbers_and_its_own_description(shipped):
    project, out, result = shipped
    numbers, _ = version_fields(os.path.join(out, NAME + ".exe"))
    assert version_fields(os.path.join(out, "%s-%s-setup.exe" % (NAME, VERSION))) == (numbers, {
        "CompanyName": "Velmarode Test", "FileDescription": NAME + " Setup", "ProductName": NAME,
        "FileVersion": VERSION, "ProductVersion": VERSION})


def test_a_checkout_without_the_kit_s_image_builds_it_first(source_dir, python_fixtures, tmp_path, wine_program):
    kit = copy_of_the_kit(source_dir, str(tmp_path / "kit"))
    project = make_project(str(tmp_path / "project"), python_fixtures, tool_lines=["installers = []"])
    environment = dict(os.environ, SOURCE_DATE_EPOCH=EPOCH)
    environment.pop("VELMARODE_LAUNCHER_IMAGE", None)
    result = subprocess.run([os.path.join(kit, "scripts", "ship"), project], capture_output=True, text=True,
                            env=environment)
    assert result.returncode == 0, result.stdout + result.stderr
    assert result.stdout.splitlines()[0] == ("ship: the kit's launcher image dist/launcher.exe is not built yet: "
                                             "building it first with scripts/build")
    built = os.path.join(kit, "dist", "launcher.exe")
    assert ("launcher: %s.exe holds the code of the kit's launcher image, SHA-256 %s" % (
        NAME, hashlib.sha256(read(built)).hexdigest())) in result.stdout


def test_a_second_run_gives_the_same_sums_and_keeps_other_versions(shipped, kit):
    """Run again without SOURCE_DATE_EPOCH: the project's commit time, the
    same as the first run's, gives the same bytes. Another version's outputs
    and their sums stay as they are."""
    project, out, _ = shipped
    with open(os.path.join(out, "SHA256SUMS")) as file:
        first = file.read()
    other = "%s-1.1.0-setup.exe" % NAME
    with open(os.path.join(out, other), "w") as file:
        file.write("an earlier version\n")
    other_line = subprocess.run(["sha256sum", other], cwd=out, check=True, capture_output=True, text=True).stdout
    with open(os.path.join(out, "SHA256SUMS"), "a") as file:
        file.write(other_line)

    result = ship(kit, project, epoch=None)
    assert result.returncode == 0, result.stdout + result.stderr
    with open(os.path.join(out, "SHA256SUMS")) as file:
        second = file.read()
    assert second.splitlines() == sorted(first.splitlines() + [other_line.rstrip("\n")],
                                         key=lambda line: line.split("  ", 1)[1])
    check = sums_check(out)
    assert check.returncode == 0, check.stdout + check.stderr
    assert not [name for name in os.listdir(out) if name.startswith(".")]


def test_outside_git_a_rebuild_of_unchanged_files_gives_the_same_bytes(kit, python_fixtures, tmp_path):
    """No SOURCE_DATE_EPOCH and no Git: the project's newest file gives the
    time, said on the line after the first; the first run's dist/ is none
    of the project's files."""
    project = make_project(str(tmp_path / "project"), python_fixtures)
    os.utime(os.path.join(project, "pyproject.toml"), (1700000000, 1700000000))
    for root, _, names in os.walk(project):
        for name in names:
            if name != "pyproject.toml":
                os.utime(os.path.join(root, name), (1690000000, 1690000000))
    first = ship(kit, project, epoch=None)
    assert first.returncode == 0, first.stdout + first.stderr
    lines = first.stdout.splitlines()
    start = next(number for number, line in enumerate(lines) if line.startswith("ship: %s %s from " % (NAME, VERSION)))
    assert lines[start + 1] == ("  its time: 2023-11-14 22:13:20 UTC, the newest modification time of the project's "
                                "files, pyproject.toml's (SOURCE_DATE_EPOCH gives another)"), lines
    again = ship(kit, project, "--out", str(tmp_path / "again"), epoch=None)
    assert again.returncode == 0, again.stdout + again.stderr
    assert read(os.path.join(project, "dist", "SHA256SUMS")).decode() == read(str(tmp_path / "again" / "SHA256SUMS")).decode()


@pytest.mark.parametrize("changes, named", [
    pytest.param({"tool_lines": ['colour = "blue"']}, "[tool.velmarode-launcher] colour", id="an unknown key"),
    pytest.param({"tool_lines": ['installers = "nsis"']}, "[tool.velmarode-launcher] installers ",
                 id="a value of the wrong type"),
    pytest.param({"without": ["version"], "project_lines": ['dynamic = ["version"]']}, "[project] version",
                 id="a dynamic version"),
    pytest.param({"tool_lines": ['msi-version = "1.2.0rc1"']},
                 '[tool.velmarode-launcher] msi-version "1.2.0rc1" is not one that Windows Installer can order: ',
                 id="an MSI version Windows Installer cannot order"),
    pytest.param({"without": ["version"], "project_lines": ['version = "2024.12.1"']},
                 '[project] version "2024.12.1" is not one that Windows Installer can order: its major number 2024 '
                 "is more than 255; or give the MSI's version in [tool.velmarode-launcher] msi-version\n",
                 id="a project version Windows Installer cannot order"),
    pytest.param({"without": ["python"]}, "[tool.velmarode-launcher] python", id="no interpreter"),
    pytest.param({"tool_lines": MSIX[:1]}, "[tool.velmarode-launcher] msix-publisher is needed",
                 id="an MSIX package without its Publisher"),
    pytest.param({"tool_lines": MSIX + ['msix-name = "V"']},
                 '[tool.velmarode-launcher] msix-name "V" cannot be the package\'s Name: ', id="a short MSIX Name"),
    pytest.param({"tool_lines": MSIX + ['winget-id = "Velmarode.Demo_App"']},
                 '[tool.velmarode-launcher] msix-name (not given: the winget identifier) "Velmarode.Demo_App" cannot '
                 "be the package's Name", id="a winget identifier that is no MSIX Name"),
    pytest.param({"tool_lines": MSIX[:1] + ['msix-publisher = "Velmarode Test"']},
                 '[tool.velmarode-launcher] msix-publisher "Velmarode Test" cannot be the package\'s Publisher: it is '
                 "no distinguished name", id="an MSIX Publisher that is no distinguished name"),
    pytest.param({"tool_lines": MSIX, "without": ["version"], "project_lines": ['version = "1.2.0.7"']},
                 '[project] version "1.2.0.7" gives no package version of four numbers up to 65535: its fourth '
                 "number is 7", id="a fourth version number the Store does not take"),
    pytest.param({"project_lines": ['license-files = ["COPYING*"]']},
                 '[project] license-files holds "COPYING*", which matches no file', id="a license file that is missing"),
    pytest.param({"project_lines": ["[project.urls]", 'Homepage = "ftp://velmarode.example/"']},
                 '[project] urls Homepage "ftp://velmarode.example/" is no http:// or https:// URL\n',
                 id="a page that is not http(s)"),
    pytest.param({"without": ["dependencies"], "project_lines": ['dependencies = ["--no-binary=:all:"]']},
                 "[project] dependencies", id="a dependency that would be a pip option"),
])
def test_a_refused_project_writes_nothing(kit, python_fixtures, tmp_path, changes, named):
    project = make_project(str(tmp_path / "project"), python_fixtures, **changes)
    kit_dist = listing(os.path.join(kit, "dist"))

    result = ship(kit, project)
    lines = (result.stdout + result.stderr).splitlines()
    assert (result.returncode, len(lines)) == (1, 1), lines
    assert result.stderr.startswith("ship: %s: %s" % (os.path.join(project, "pyproject.toml"), named)), lines
    assert not os.path.exists(os.path.join(project, "dist"))
    assert listing(os.path.join(kit, "dist")) == kit_dist


def test_a_failing_step_leaves_nothing_under_a_final_name(kit, python_fixtures, tmp_path):
    """The application lacks its main module: the folder's check fails after
    the launcher is built. Its line is the last; an earlier output of this
    version stays as it was, and nothing of this run is there."""
    project = make_project(str(tmp_path / "project"), python_fixtures)
    os.remove(os.path.join(project, "Apps", "Velmarode", "main.py"))
    out = str(tmp_path / "out")
    os.makedirs(out)
    earlier = os.path.join(out, "%s-%s-setup.exe" % (NAME, VERSION))
    with open(earlier, "w") as file:
        file.write("an earlier build\n")

    result = ship(kit, project, "--out", out)
    assert result.returncode == 1, result.stdout + result.stderr
    assert result.stderr.splitlines()[-1].startswith("check-bundle: %s.exe will not start the application" % NAME)
    assert any(line.startswith("ship: folder:") for line in result.stdout.splitlines())
    assert listing(out) == [os.path.basename(earlier)]
    with open(earlier) as file:
        assert file.read() == "an earlier build\n"


def test_a_step_that_fails_while_others_run_stops_them_and_leaves_nothing(kit, python_fixtures, tmp_path):
    """wixl fails while makensis still runs (the setup program and the MSI
    are made at once): makensis is ended, the MSI's line is the last, and
    nothing of the run is left."""
    project = make_project(str(tmp_path / "project"), python_fixtures)
    tools, started = str(tmp_path / "tools"), str(tmp_path / "makensis.pid")
    os.makedirs(tools)
    for tool, text in (("makensis", 'echo $$ >"%s"\nexec sleep 120\n' % started),
                       ("wixl", 'for i in $(seq 300); do [ -s "%s" ] && break; sleep 0.1; done\n'
                                'echo "wixl: no room left on the device" >&2\nexit 1\n' % started)):
        with open(os.path.join(tools, tool), "w") as file:
            file.write("#!/bin/sh\n" + text)
        os.chmod(os.path.join(tools, tool), 0o755)
    out = str(tmp_path / "out")
    result = subprocess.run([os.path.join(kit, "scripts", "ship"), project, "--out", out], capture_output=True,
                            text=True, env=dict(os.environ, SOURCE_DATE_EPOCH=EPOCH,
                                                PATH=tools + os.pathsep + os.environ["PATH"]))
    assert result.returncode == 1, result.stdout + result.stderr
    assert result.stderr.splitlines()[-1] == "msi: wixl failed: wixl: no room left on the device", result.stderr
    with open(started) as file:
        makensis = int(file.read())
    assert not alive(makensis)
    assert not os.path.exists(out) or listing(out) == []


def test_a_folder_its_check_refuses_ends_the_setup_program_started_from_it(kit, python_fixtures, tmp_path):
    """The installers start once the folder is written, while it is checked:
    the check refuses it (its main module is missing), makensis is ended if
    it had started, the check's line is the last, and nothing is left."""
    project = make_project(str(tmp_path / "project"), python_fixtures)
    os.remove(os.path.join(project, "Apps", "Velmarode", "main.py"))
    tools, started = str(tmp_path / "tools"), str(tmp_path / "makensis.pid")
    os.makedirs(tools)
    with open(os.path.join(tools, "makensis"), "w") as file:
        file.write('#!/bin/sh\necho $$ >"%s"\nexec sleep 120\n' % started)
    os.chmod(os.path.join(tools, "makensis"), 0o755)
    out = str(tmp_path / "out")
    result = subprocess.run([os.path.join(kit, "scripts", "ship"), project, "--out", out], capture_output=True,
                            text=True, env=dict(os.environ, SOURCE_DATE_EPOCH=EPOCH,
                                                PATH=tools + os.pathsep + os.environ["PATH"]))
    assert result.returncode == 1, result.stdout + result.stderr
    assert result.stderr.splitlines()[-1].startswith("check-bundle: %s.exe will not start the application" % NAME)
    assert not any(line.startswith("ship: installer:") for line in result.stdout.splitlines()), result.stdout
    if os.path.exists(started):
        with open(started) as file:
            assert not alive(int(file.read()))
    assert not os.path.exists(out) or listing(out) == []


def test_signed_every_program_is_signed(kit, python_fixtures, tmp_path):
    pki = ThrowawayPki(str(tmp_path / "pki"))
    pfx = pki.code_signer()
    project = make_project(str(tmp_path / "project"), python_fixtures)
    out = str(tmp_path / "out")
    # The key and its password named relative to where the release starts,
    # as a user types them: every step that signs finds them.
    result = ship(kit, project, "--out", out, "--sign", os.path.relpath(pfx, str(tmp_path)), "--password-file",
                  os.path.relpath(pki.password_file, str(tmp_path)), cwd=str(tmp_path))
    assert result.returncode == 0, result.stdout + result.stderr
    folder = "%s-%s" % (NAME, VERSION)
    programs = [NAME + ".exe", os.path.join(folder, NAME + ".exe"), folder + "-setup.exe", folder + ".msi"] + [
        os.path.join(folder, name) for name in ("python.exe", "python312.dll", "vcruntime140.dll")]
    for program in programs:
        verify = subprocess.run(["osslsigncode", "verify", "-in", os.path.join(out, program), "-CAfile", pki.ca],
                                capture_output=True, text=True)
        assert verify.returncode == 0, (program, verify.stdout[-400:])
    assert sums_check(out).returncode == 0


def test_ship_makes_the_msix_package_when_named_and_sums_it(kit, python_fixtures, tmp_path):
    project = make_project(str(tmp_path / "project"), python_fixtures, tool_lines=MSIX)
    out = str(tmp_path / "out")
    result = ship(kit, project, "--out", out)
    assert result.returncode == 0, result.stdout + result.stderr
    package = "%s-%s.msix" % (NAME, VERSION)
    assert sorted(os.listdir(out)) == sorted(set(ARTIFACTS) - {"%s-%s-setup.exe" % (NAME, VERSION),
                                                               "%s-%s.msi" % (NAME, VERSION)} | {package})
    lines = result.stdout.splitlines()
    assert "ship: MSIX: %s, version 1.2.0.0 (scripts/msix)" % package in lines, lines
    assert "  msix: %s is unsigned: it is for the Microsoft Store, which signs it (sideloading needs --sign)" % (
        package) in lines, lines
    assert any(line.startswith("  " + package + " ") for line in lines), lines
    check = sums_check(out)
    assert check.returncode == 0 and package + ": OK" in check.stdout, check.stdout + check.stderr
    if os.access(MAKEMSIX, os.X_OK):
        unpacked = subprocess.run([MAKEMSIX, "unpack", "-p", os.path.join(out, package), "-d", str(
            tmp_path / "unpacked"), "-ss"], capture_output=True, text=True)
        assert unpacked.returncode == 0, unpacked.stdout + unpacked.stderr


def test_a_signed_release_refuses_an_msix_publisher_not_the_certificate_s_subject(kit, python_fixtures, tmp_path):
    pki = ThrowawayPki(str(tmp_path / "pki"))
    pfx = pki.code_signer()
    project = make_project(str(tmp_path / "project"), python_fixtures, tool_lines=MSIX)
    result = ship(kit, project, "--sign", pfx, "--password-file", pki.password_file)
    lines = (result.stdout + result.stderr).splitlines()
    assert (result.returncode, len(lines)) == (1, 1), lines
    assert result.stderr.startswith('ship: %s: [tool.velmarode-launcher] msix-publisher "CN=Velmarode Test" is not '
                                    'the signing certificate\'s subject "O=Launcher signing test, CN=signer"' % (
                                        os.path.join(project, "pyproject.toml"))), lines
    assert not os.path.exists(os.path.join(project, "dist"))


def test_the_installer_installs_and_the_launcher_relays_a_status(shipped, wine):
    _, out, _ = shipped
    installed = wine.run(os.path.join(out, "%s-%s-setup.exe" % (NAME, VERSION)), "/S")
    assert installed.returncode == 0, installed.stdout + installed.stderr
    users = os.path.join(wine.prefix, "drive_c", "users")
    user = next(name for name in sorted(os.listdir(users)) if name != "Public")
    folder = os.path.join(users, user, "AppData", "Local", "Programs", NAME)
    assert os.path.isfile(os.path.join(folder, "Apps", "Velmarode", "main.py")), listing(users)
    # The fixture interpreter ends with 0; a launcher that cannot start it
    # ends with 1. Wine would put its own vcruntime140.dll in place of the
    # fixture's, as Windows does not.
    started = wine.run(os.path.join(folder, NAME + ".exe"),
                       environment={"WINEDLLOVERRIDES": wine.environment["WINEDLLOVERRIDES"] + ";vcruntime140=n"})
    assert started.returncode == 0, started.stdout + started.stderr


def update_key(kit, path):
    return subprocess.run([os.path.join(kit, "scripts", "update-key"), path], capture_output=True, text=True)


def test_update_key_makes_an_ed25519_key_once_and_prints_its_public_key(kit, tmp_path):
    key = str(tmp_path / "update-key.pem")
    made = update_key(kit, key)
    assert made.returncode == 0 and made.stderr == "", made
    public = made.stdout.strip()
    assert len(made.stdout.splitlines()) == 1 and len(public) == 64 and int(public, 16) >= 0, made.stdout
    assert os.stat(key).st_mode & 0o777 == 0o600
    der = subprocess.run(["openssl", "pkey", "-in", key, "-pubout", "-outform", "DER"], capture_output=True,
                         check=True).stdout
    assert der.hex() == "302a300506032b6570032100" + public
    with open(key, "rb") as file:
        first = file.read()
    again = update_key(kit, key)
    assert (again.returncode, again.stdout) == (1, "") and len(again.stderr.splitlines()) == 1, again
    assert again.stderr.startswith("update-key: %s exists: an update key is never overwritten" % key), again.stderr
    with open(key, "rb") as file:
        assert file.read() == first


UPDATES = ['download-url = "https://downloads.example.com/demo"', 'update-key = "../update-key.pem"',
           "update-valid-days = 30"]


def test_ship_with_an_update_key_writes_a_feed_that_openssl_verifies(kit, python_fixtures, tmp_path):
    made = update_key(kit, str(tmp_path / "update-key.pem"))
    public = made.stdout.strip()
    project = make_project(str(tmp_path / "project"), python_fixtures, tool_lines=UPDATES)
    result = ship(kit, project)
    out = os.path.join(project, "dist")
    assert result.returncode == 0, result.stdout + result.stderr
    assert "update.feed" in os.listdir(out) and "update.json" not in os.listdir(out)
    assert any(line.startswith("ship: update feed: update.feed for ") for line in
               result.stdout.splitlines()), result.stdout
    # Published at EPOCH, in 2023, for 30 days.
    assert "  warning: the feed expired on 2023-12-14, as it was published at SOURCE_DATE_EPOCH (2023-11-14)" in (
        result.stdout), result.stdout
    with open(os.path.join(out, "SHA256SUMS")) as file:
        summed = [line.split("  ")[1] for line in file.read().splitlines()]
    assert "update.feed" in summed and sums_check(out).returncode == 0

    # openssl, not the kit, judges the signature (the first line), of the feed's exact bytes (the rest).
    with open(os.path.join(out, "update.feed"), "rb") as file:
        signature, _, signed = file.read().partition(b"\n")
    (tmp_path / "signed").write_bytes(signed)
    with open(tmp_path / "public.pem", "wb") as file:
        file.write(subprocess.run(["openssl", "pkey", "-in", str(tmp_path / "update-key.pem"), "-pubout"],
                                  capture_output=True, check=True).stdout)
    (tmp_path / "signature").write_bytes(__import__("base64").b64decode(signature))
    verified = subprocess.run(["openssl", "pkeyutl", "-verify", "-pubin", "-inkey", str(tmp_path / "public.pem"),
                               "-rawin", "-in", str(tmp_path / "signed"), "-sigfile",
                               str(tmp_path / "signature")], capture_output=True, text=True)
    assert verified.returncode == 0, verified.stdout + verified.stderr

    import hashlib
    import json
    setup = "%s-%s-setup.exe" % (NAME, VERSION)
    feed = json.loads(signed)
    with open(os.path.join(out, setup), "rb") as file:
        data = file.read()
    assert feed == {"name": NAME, "version": VERSION, "published": int(EPOCH), "expires": int(EPOCH) + 30 * 86400,
                    "setup": {"file": setup, "size": len(data), "sha256": hashlib.sha256(data).hexdigest()}}
    site_packages = os.path.join(out, "%s-%s" % (NAME, VERSION), "Lib", "site-packages")
    with open(os.path.join(site_packages, "velmarode_update_settings.json")) as file:
        assert json.load(file) == {"name": NAME, "version": VERSION, "public_key": public,
                                   "download_url": "https://downloads.example.com/demo/"}
    assert os.path.isfile(os.path.join(site_packages, "velmarode_update", "__init__.py"))
    # Nothing of the private key in the folder, its archive or the installers.
    with open(tmp_path / "update-key.pem", "rb") as file:
        private = file.read().split(b"-----")[2].strip()
    for root, _, names in os.walk(out):
        for name in names:
            with open(os.path.join(root, name), "rb") as file:
                assert private not in file.read(), name


def test_ship_on_a_channel_puts_the_endorsements_into_its_feed_and_the_keys_into_the_folder(kit, python_fixtures,
                                                                                            tmp_path):
    """A beta release signed with K3, which the recovery key endorsed."""
    keys = {name: str(tmp_path / (name + ".pem")) for name in ("k3", "recovery")}
    public = update_key(kit, keys["k3"]).stdout.strip()
    recovery = subprocess.run([os.path.join(kit, "scripts", "update-key"), "--recovery", keys["recovery"]],
                              capture_output=True, text=True, check=True).stdout.strip()
    endorsement = str(tmp_path / "k3.endorsement")
    subprocess.run([os.path.join(kit, "scripts", "update-key"), "--endorse", keys["k3"], "--by", keys["recovery"],
                    "--serial", "7", endorsement], capture_output=True, check=True)
    project = make_project(str(tmp_path / "project"), python_fixtures, tool_lines=[
        'download-url = "https://downloads.example.com/demo"', 'update-key = "../k3.pem"',
        'update-recovery-key = "%s"' % recovery, 'update-endorsements = ["../k3.endorsement"]'])
    result = ship(kit, project, "--channel", "beta")
    out = os.path.join(project, "dist")
    assert result.returncode == 0, result.stdout + result.stderr
    assert "update-beta.feed" in os.listdir(out) and "update.feed" not in os.listdir(out)
    assert sums_check(out).returncode == 0 and "update-beta.feed" in open(os.path.join(out, "SHA256SUMS")).read()
    import json
    with open(os.path.join(out, "update-beta.feed"), "rb") as file:
        feed = json.loads(file.read().partition(b"\n")[2])
    with open(endorsement) as file:
        signature, _, statement = file.read().partition("\n")
    assert (feed["channel"], feed["key"], feed["endorsements"]) == ("beta", public, [
        {"signature": signature, "statement": statement}])
    with open(os.path.join(out, "%s-%s" % (NAME, VERSION), "Lib", "site-packages",
                           "velmarode_update_settings.json")) as file:
        settings = json.load(file)
    assert (settings["channel"], settings["recovery_key"], settings["key_serial"], settings["recovery_serial"]) == (
        "beta", recovery, 7, 7)


@pytest.mark.parametrize("tool_lines, options, said", [
    pytest.param(['download-url = "http://downloads.example.com/demo/"'] + UPDATES[1:], [],
                 'PYPROJECT: [tool.velmarode-launcher] download-url "http://downloads.example.com/demo/" is no '
                 "https:// URL", id="a download URL that is not HTTPS"),
    pytest.param(UPDATES, ["--download-url", "ftp://downloads.example.com/"],
                 '--download-url "ftp://downloads.example.com/" is no https:// URL', id="the option, not HTTPS"),
    pytest.param(UPDATES[:1] + ['update-key = "../rsa-key.pem"'], [],
                 "PYPROJECT: [tool.velmarode-launcher] update-key: KEYS/rsa-key.pem is not an Ed25519 private key",
                 id="an RSA key"),
    pytest.param(UPDATES, ["--update-key", "KEYS/update-key.pub"],
                 "--update-key: KEYS/update-key.pub is not an Ed25519 private key", id="a public key"),
    pytest.param(UPDATES + ['installers = ["msi"]'], [],
                 "PYPROJECT: [tool.velmarode-launcher] update-key needs the NSIS setup among installers",
                 id="no NSIS setup"),
    pytest.param(UPDATES[1:], [], "PYPROJECT: [tool.velmarode-launcher] update-key needs download-url",
                 id="no download URL"),
    pytest.param(UPDATES + ['installers = ["nsis"]', 'version = "1.2.0+local"'], [],
                 'PYPROJECT: [project] version "1.2.0+local" is not one that the update module can order',
                 id="a version it cannot order"),
])
def test_ship_refuses_updates_it_cannot_make_before_anything_is_made(kit, python_fixtures, tmp_path, tool_lines,
                                                                    options, said):
    keys = str(tmp_path)
    update_key(kit, os.path.join(keys, "update-key.pem"))
    subprocess.run(["openssl", "pkey", "-in", os.path.join(keys, "update-key.pem"), "-pubout", "-out",
                    os.path.join(keys, "update-key.pub")], check=True)
    subprocess.run(["openssl", "genpkey", "-algorithm", "rsa", "-pkeyopt", "rsa_keygen_bits:1024", "-out",
                    os.path.join(keys, "rsa-key.pem")], check=True, capture_output=True)
    version = [line for line in tool_lines if line.startswith("version = ")]
    project = make_project(str(tmp_path / "project"), python_fixtures, without=["version"] if version else [],
                           project_lines=version, tool_lines=[line for line in tool_lines if line not in version])
    result = ship(kit, project, *[option.replace("KEYS", keys) for option in options])
    lines = (result.stdout + result.stderr).splitlines()
    assert (result.returncode, len(lines)) == (1, 1), lines
    wanted = said.replace("PYPROJECT", os.path.join(project, "pyproject.toml")).replace("KEYS", keys)
    assert result.stderr.startswith("ship: " + wanted), lines
    assert not os.path.exists(os.path.join(project, "dist"))


def test_an_import_nothing_ships_is_advised_in_the_project_s_own_terms(kit, python_fixtures, tmp_path):
    """scripts/ship's user adds a package to [project] dependencies, not to
    a bundle option."""
    project = make_project(str(tmp_path / "project"), python_fixtures)
    with open(os.path.join(project, "Apps", "Velmarode", "main.py"), "w") as file:
        file.write("import missing_toolkit\n")
    result = ship(kit, project)
    assert result.returncode == 1, result.stdout + result.stderr
    assert ("add the distribution that provides it to [project] dependencies in %s, or ship it in the folder" % (
        os.path.join(project, "pyproject.toml"))) in result.stdout + result.stderr, result.stdout + result.stderr
