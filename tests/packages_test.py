"""scripts/bundle --requirements: packages installed for the bundled
interpreter on 64-bit Windows, from wheels made here with Debian's wheel
tool and found through --no-index --find-links only: markers judged for
Windows, refusals in one line with nothing left behind, hash-checked locks,
reproducible archives, and the launcher of such a bundle started under Wine.
"""
import hashlib
import os
import shutil
import subprocess
import tarfile
import zipfile

import pytest

from shipped_folder import write
from small_wheels import make_wheel

PTH = "python312.zip\r\n# Uncomment to run site.main() automatically\r\n#import site\r\n"


@pytest.fixture(scope="module")
def wheels(tmp_path_factory, python_fixtures):
    """The find-links folder: a cp312 win_amd64 wheel with an extension
    module, whose dependencies carry a Windows-only and a Linux-only marker
    and an extra that brings an abi3 wheel; wheels for requirement lines
    with markers; one with a .pth file and one with a console script; a
    package with only an sdist and one with only a cp311 wheel."""
    base = tmp_path_factory.mktemp("wheels")
    wheels, trees = str(base / "wheels"), str(base / "trees")
    os.makedirs(wheels)
    with open(os.path.join(python_fixtures, "winext.cp312-win_amd64.pyd"), "rb") as file:
        extension = file.read()
    make_wheel(wheels, trees, "winext", "cp312-cp312-win_amd64", files={"winext.cp312-win_amd64.pyd": extension},
               requires=['winonly ; sys_platform == "win32"', 'linuxonly ; sys_platform == "linux"', "helper[fast]"])
    for name in ("winonly", "linuxonly", "ntonly", "posixonly", "oldline"):
        make_wheel(wheels, trees, name)
    make_wheel(wheels, trees, "helper", extras=["fast"], requires=['speedup ; extra == "fast"'],
               files={"helper/__init__.py": "", "helper-1.0.dist-info/entry_points.txt":
                      "[console_scripts]\nhelper-tool = helper:main\n"})
    make_wheel(wheels, trees, "speedup", "cp38-abi3-win_amd64", files={"speedup.pyd": extension})
    make_wheel(wheels, trees, "pywinlike", files={"pywinlike/__init__.py": "", "pywinlike.pth": "import pywinlike\n"})
    make_wheel(wheels, trees, "oldonly", "cp311-cp311-win_amd64", files={"oldonly.cp311-win_amd64.pyd": extension})
    sdist_tree = os.path.join(trees, "sdistonly-1.0")
    write(os.path.join(sdist_tree, "PKG-INFO"), "Metadata-Version: 2.1\nName: sdistonly\nVersion: 1.0\n")
    with tarfile.open(os.path.join(wheels, "sdistonly-1.0.tar.gz"), "w:gz") as archive:
        archive.add(sdist_tree, "sdistonly-1.0")
    return wheels


@pytest.fixture
def python_zip(tmp_path, python_fixtures):
    """An embeddable-style interpreter: the fixture DLLs, python312.zip and
    a ._pth whose import site is commented out."""
    path = str(tmp_path / "python-3.12-embed-amd64.zip")
    with zipfile.ZipFile(path, "w") as archive:
        for name in ("python.exe", "python312.dll", "vcruntime140.dll", "python312.zip"):
            archive.write(os.path.join(python_fixtures, name), name)
        archive.writestr("python312._pth", PTH)
    return path


@pytest.fixture
def app(tmp_path):
    write(str(tmp_path / "app" / "Apps" / "Velmarode" / "main.py"), "print('hello')\n")
    return str(tmp_path / "app")


def bundle(source_dir, launcher, python, app, out, requirements, wheels, *options, environment=None):
    command = [os.path.join(source_dir, "scripts", "bundle"), "--python", python, "--app", app, "--launcher",
               launcher, "--name", "MyApp", "--out", out, "--requirements", requirements, "--no-index",
               "--find-links", wheels] + list(options)
    return subprocess.run(command, capture_output=True, text=True, env=dict(os.environ, **(environment or {})))


def requirements_file(tmp_path, text):
    path = str(tmp_path / "requirements.txt")
    write(path, text)
    return path


def files_below(folder):
    return sorted(os.path.relpath(os.path.join(root, name), folder).replace(os.sep, "/")
                  for root, folders, names in os.walk(folder) for name in names + folders)


def test_installs_what_windows_needs(source_dir, launcher, python_zip, app, wheels, tmp_path):
    requirements = requirements_file(tmp_path, 'winext==1.0\nntonly==1.0 ; os_name == "nt"\n'
                                               'posixonly==1.0 ; os_name == "posix"\n')
    out = str(tmp_path / "MyApp")
    result = bundle(source_dir, launcher, python_zip, app, out, requirements, wheels)
    lines = result.stdout.strip().splitlines()
    assert result.returncode == 0, result.stdout + result.stderr
    assert "will start" in lines[-2] and lines[-1].startswith("bundle: made "), lines
    site_packages = os.path.join(out, "Lib", "site-packages")
    installed = sorted(name for name in os.listdir(site_packages) if name.endswith(".dist-info"))
    assert installed == ["helper-1.0.dist-info", "ntonly-1.0.dist-info", "speedup-1.0.dist-info",
                         "winext-1.0.dist-info", "winonly-1.0.dist-info"]
    said = [line for line in lines if line.startswith("bundle: installed ")]
    assert said == ["bundle: installed helper 1.0 (helper-1.0-py3-none-any.whl)",
                    "bundle: installed ntonly 1.0 (ntonly-1.0-py3-none-any.whl)",
                    "bundle: installed speedup 1.0 (speedup-1.0-cp38-abi3-win_amd64.whl)",
                    "bundle: installed winext 1.0 (winext-1.0-cp312-cp312-win_amd64.whl)",
                    "bundle: installed winonly 1.0 (winonly-1.0-py3-none-any.whl)"], lines
    summary = next(line for line in lines if "5 packages into Lib/site-packages for cp312-win_amd64" in line)
    assert summary.startswith("bundle: warning: ") and "nothing was hash-checked" in summary
    with open(os.path.join(out, "python312._pth"), "rb") as file:  # import site: the fault reporter's
        assert file.read() == (PTH.replace("#import site", "import site") + ".\r\nLib\\site-packages\r\n").encode()
    everything = files_below(out)
    assert not [name for name in everything if name.endswith(".pyc") or "__pycache__" in name or
                name.split("/")[0] == "bin" or "/bin/" in name], everything
    # Nothing names the build machine's folders.
    for name in everything:
        path = os.path.join(out, name)
        if os.path.isfile(path):
            with open(path, "rb") as file:
                data = file.read()
            assert str(tmp_path).encode() not in data and source_dir.encode() not in data, name


def test_packages_with_a_pth_file_get_import_site(source_dir, launcher, python_zip, app, wheels, tmp_path):
    out = str(tmp_path / "MyApp")
    result = bundle(source_dir, launcher, python_zip, app, out, requirements_file(tmp_path, "pywinlike==1.0\n"),
                    wheels)
    assert result.returncode == 0, result.stdout + result.stderr
    assert any(line.startswith("bundle: python312._pth: enabled import site") and "pywinlike.pth" in line
               for line in result.stdout.splitlines()), result.stdout
    with open(os.path.join(out, "python312._pth"), "rb") as file:
        assert file.read().decode().splitlines() == ["python312.zip", "# Uncomment to run site.main() automatically",
                                                     "import site", ".", "Lib\\site-packages"]


def sha256(path):
    with open(path, "rb") as file:
        return hashlib.sha256(file.read()).hexdigest()


def test_a_hashed_lock_installs_hash_checked(source_dir, launcher, python_zip, app, wheels, tmp_path):
    lock = "ntonly==1.0 \\\n    --hash=sha256:%s\n" % sha256(os.path.join(wheels, "ntonly-1.0-py3-none-any.whl"))
    result = bundle(source_dir, launcher, python_zip, app, str(tmp_path / "MyApp"), requirements_file(tmp_path, lock),
                    wheels)
    assert result.returncode == 0, result.stdout + result.stderr
    assert any(line.startswith("bundle: installed 1 package into Lib/site-packages for cp312-win_amd64, each "
                               "hash-checked") for line in result.stdout.splitlines()), result.stdout


@pytest.mark.parametrize("requirements, expected", [
    pytest.param("sdistonly==1.0\n", "no wheel of sdistonly==1.0 fits cp312-win_amd64", id="only an sdist"),
    pytest.param("oldonly==1.0\n", "no wheel of oldonly==1.0 fits cp312-win_amd64", id="only a cp311 wheel"),
    pytest.param("ntonly==9.9\n", "ntonly==9.9 matches none of the versions that pip found in ",
                 id="a version that does not exist"),
    pytest.param("ntonly==1.0 --hash=sha256:" + "0" * 64 + "\n", "the wheel of ntonly==1.0 does not match its --hash",
                 id="a wrong hash"),
    pytest.param("ntonly==1.0 --hash=sha256:{ntonly}\noldline==1.0\n", "oldline==1.0 has no --hash",
                 id="a line without a hash in a hashed lock"),
])
@pytest.mark.parametrize("out_exists", [False, True], ids=["new folder", "empty folder"])
def test_refusals_leave_nothing(source_dir, launcher, python_zip, app, wheels, tmp_path, requirements, expected,
                                out_exists):
    out = str(tmp_path / "MyApp")
    if out_exists:
        os.makedirs(out)
    requirements = requirements.format(ntonly=sha256(os.path.join(wheels, "ntonly-1.0-py3-none-any.whl")))
    result = bundle(source_dir, launcher, python_zip, app, out, requirements_file(tmp_path, requirements), wheels)
    errors = result.stderr.strip().splitlines()
    assert result.returncode == 1 and len(errors) == 1 and errors[0].startswith("bundle: " + expected), result.stderr
    if expected.startswith("no wheel"):
        assert "cp312-win_amd64" in errors[0]
    if "matches none" in expected:  # the versions there, and where
        assert wheels in errors[0] and ": 1.0 (those with a wheel for cp312-win_amd64" in errors[0], errors[0]
    assert (os.listdir(out) == [] if out_exists else not os.path.exists(out))


def test_a_package_holding_a_name_windows_cannot_hold_leaves_nothing(source_dir, launcher, python_zip, app,
                                                                     tmp_path):
    wheels = str(tmp_path / "wheels")
    os.makedirs(wheels)
    make_wheel(wheels, str(tmp_path / "trees"), "devicename",
               files={"devicename/__init__.py": "", "devicename/Aux.py": ""})
    out = str(tmp_path / "MyApp")
    result = bundle(source_dir, launcher, python_zip, app, out, requirements_file(tmp_path, "devicename==1.0\n"),
                    wheels)
    assert result.returncode == 1, result.stdout + result.stderr
    assert any(line.startswith("problem: Lib/site-packages/devicename/Aux.py: its name is the device name AUX")
               for line in result.stdout.splitlines()), result.stdout
    assert not os.path.exists(out)


def test_the_same_wheels_give_the_same_archive(source_dir, launcher, python_zip, app, wheels, tmp_path):
    requirements = requirements_file(tmp_path, "winext==1.0\n")
    archives = [str(tmp_path / name) for name in ("first.zip", "second.zip")]
    for index, archive in enumerate(archives):
        result = bundle(source_dir, launcher, python_zip, app, str(tmp_path / ("out%d" % index)), requirements,
                        wheels, "--zip", archive, environment={"SOURCE_DATE_EPOCH": "1700000000"})
        assert result.returncode == 0, result.stdout + result.stderr
    with open(archives[0], "rb") as first, open(archives[1], "rb") as second:
        assert first.read() == second.read()


def test_the_launcher_of_such_a_bundle_starts_under_wine(source_dir, launcher, stand_in, python_fixtures, app,
                                                          wheels, wine, tmp_path):
    python = str(tmp_path / "stand-in")
    os.makedirs(python)
    shutil.copyfile(stand_in, os.path.join(python, "python.exe"))
    for name in ("python312.dll", "python312.zip"):
        shutil.copyfile(os.path.join(python_fixtures, name), os.path.join(python, name))
    out = str(tmp_path / "MyApp")
    result = bundle(source_dir, launcher, python, app, out, requirements_file(tmp_path, "winext==1.0\n"), wheels)
    assert result.returncode == 0, result.stdout + result.stderr
    run = subprocess.run([os.path.join(source_dir, "scripts", "check-bundle"), out, "--run"], capture_output=True,
                         text=True, env=dict(wine.environment, LAUNCHER_TEST_EXIT="0"))
    assert run.returncode == 0 and run.stdout.strip().splitlines()[-1] == "run: MyApp.exe ended with status 0", \
        run.stdout + run.stderr
