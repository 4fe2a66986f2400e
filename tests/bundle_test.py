"""The shipping kit as a user who ships uses it: the check's finding for each
fault of a shipped folder, made as a fixture folder per case; bundles made
from an interpreter folder and from an embeddable-style zip; reproducible
archives; a folder that is not empty refused; and a bundle of the stand-in
interpreter whose launcher is started under Wine.

The interpreter of the fixture folders is the python_fixtures one:
python.exe, python312.dll and vcruntime140.dll built to import one another as
a Python distribution's do.
"""
import os
import resource
import shutil
import signal
import struct
import subprocess
import zipfile

import pytest

from conftest import built
from shipped_folder import files_below, read, without_unsigned_warning, write


def patch_header(path, field, value):
    """Sets the machine ("machine") or subsystem ("subsystem") of an image."""
    data = bytearray(read(path))
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    struct.pack_into("<H", data, pe + 4 if field == "machine" else pe + 24 + 68, value)
    write(path, bytes(data))


@pytest.fixture
def good_folder(tmp_path, launcher, python_fixtures):
    """A folder that will start: the launcher as MyApp.exe, the interpreter
    with its DLLs, and the application as Apps/Velmarode/main.py."""
    folder = str(tmp_path / "shipped")
    os.makedirs(folder)
    shutil.copyfile(launcher, os.path.join(folder, "MyApp.exe"))
    for name in ("python.exe", "python312.dll", "vcruntime140.dll", "python312.zip"):
        shutil.copyfile(os.path.join(python_fixtures, name), os.path.join(folder, name))
    write(os.path.join(folder, "Apps", "Velmarode", "main.py"), "print('hello')\n")
    return folder


@pytest.fixture(scope="session")
def run_check(source_dir):
    """scripts/check-bundle on a folder: (exit status, stdout lines, stderr)."""
    def run_check(folder, *options, environment=None):
        result = subprocess.run([os.path.join(source_dir, "scripts", "check-bundle"), folder] + list(options),
                                capture_output=True, text=True, env=dict(os.environ, **(environment or {})))
        return result.returncode, result.stdout.strip().splitlines(), result.stderr
    return run_check


def remove(relative):
    def mutate(folder):
        path = os.path.join(folder, relative)
        shutil.rmtree(path) if os.path.isdir(path) else os.remove(path)
    return mutate


def steps(*mutations):
    def mutate(folder):
        for mutation in mutations:
            mutation(folder)
    return mutate


def put(relative, data=b""):
    return lambda folder: write(os.path.join(folder, relative), data)


def header(field, value):
    return lambda folder: patch_header(os.path.join(folder, "python.exe"), field, value)


def launcher_characteristics(change):
    """The launcher's file header characteristics changed by change(flags)."""
    def mutate(folder):
        path = os.path.join(folder, "MyApp.exe")
        data = bytearray(read(path))
        at = struct.unpack_from("<I", data, 0x3C)[0] + 22
        struct.pack_into("<H", data, at, change(struct.unpack_from("<H", data, at)[0]))
        write(path, bytes(data))
    return mutate


def fixture_file(name):
    """A file that the build makes beside the fixture python.exe."""
    return lambda folder: os.path.join(os.path.dirname(built(os.path.join("tests", "bundle_fixture", "python.exe"),
                                                             "LAUNCHER_FIXTURE_PYTHON")), name)


def copy(source, relative):
    return lambda folder: shutil.copyfile(source(folder) if callable(source) else source, os.path.join(folder, relative))


def as_folder(relative):
    return steps(remove(relative), lambda folder: os.makedirs(os.path.join(folder, relative)))


def zipped(relative, members):
    def mutate(folder):
        with zipfile.ZipFile(os.path.join(folder, relative), "w") as archive:
            for name, data in members:
                archive.writestr(name, data)
    return mutate


def long_path(folder):
    path = os.path.join(folder, "Lib", *["a folder name of forty characters, or so"] * 7)
    write(os.path.join(path, "data.txt"), "")


main_py = os.path.join("Apps", "Velmarode", "main.py")
velmarode = os.path.join("Apps", "Velmarode")
launcher_copy = lambda folder: os.path.join(folder, "MyApp.exe")  # noqa: E731


# (change to the good folder, options, exit status, the findings: each the
# start of its line, "severity: file: words", or that and further words)
@pytest.mark.parametrize("mutate, options, status, expected", [
    pytest.param(None, [], 0, [], id="good"),
    pytest.param(remove("MyApp.exe"), [], 1, ["problem: .: no launcher"], id="no launcher"),
    pytest.param(copy(launcher_copy, "Other.exe"), [], 1,
                 ["problem: .: 2 programs could be the launcher: MyApp.exe, Other.exe"], id="two launchers"),
    pytest.param(copy(launcher_copy, "Other.exe"), ["--launcher", "MyApp"], 0, [], id="two launchers, one named"),
    pytest.param(None, ["--launcher", "Nope.exe"], 1, ["problem: Nope.exe: there is no such launcher"],
                 id="named launcher missing"),
    pytest.param(None, ["--launcher", "python.exe"], 1, ["problem: python.exe: is not the launcher"],
                 id="named launcher is the interpreter"),
    # Windows starts neither as a process (IMAGE_FILE_DLL 0x2000, IMAGE_FILE_EXECUTABLE_IMAGE 0x0002).
    pytest.param(launcher_characteristics(lambda flags: flags | 0x2000), ["--launcher", "MyApp"], 1,
                 ["problem: MyApp.exe: is not the launcher (it is marked as a DLL (IMAGE_FILE_DLL)"],
                 id="named launcher marked as a DLL"),
    pytest.param(launcher_characteristics(lambda flags: flags & ~0x0002), ["--launcher", "MyApp"], 1,
                 ["problem: MyApp.exe: is not the launcher (it is not marked as an executable image"],
                 id="named launcher not an executable image"),
    pytest.param(launcher_characteristics(lambda flags: flags | 0x2000), [], 1, ["problem: .: no launcher"],
                 id="the one launcher marked as a DLL"),
    pytest.param(remove("python.exe"), [], 1, ["problem: python.exe: not found beside MyApp.exe"], id="no python.exe"),
    pytest.param(as_folder("python.exe"), [], 1, ["problem: python.exe: is a folder"], id="python.exe a folder"),
    pytest.param(put("python.exe", "@echo off\n"), [], 1, ["problem: python.exe: it is not a Windows program"],
                 id="python.exe not a program"),
    pytest.param(header("machine", 0xAA64), [], 0,
                 ["warning: python.exe: is built for ARM64: it runs only on ARM64 Windows"], id="python.exe for ARM64"),
    pytest.param(header("machine", 0x14C), [], 1, ["problem: python.exe: is built for x86, not x86-64"],
                 id="python.exe for x86"),
    pytest.param(header("subsystem", 2), [], 0, [("warning: python.exe: is a GUI program", "no standard streams")],
                 id="python.exe a GUI program"),
    pytest.param(remove("python312.dll"), [], 1,
                 ["problem: python312.dll: python.exe needs it and it is not beside it"], id="no python312.dll"),
    pytest.param(remove("vcruntime140.dll"), [], 0,
                 [("warning: vcruntime140.dll: python.exe needs it", "Visual C++ Redistributable")],
                 id="no vcruntime140.dll"),
    pytest.param(remove("Apps"), [], 1, ["problem: Apps: the module Apps.Velmarode.main is not found in the folder"],
                 id="no Apps"),
    pytest.param(remove(main_py), [], 1, ["problem: Apps/Velmarode/main: the module Apps.Velmarode.main is not found"],
                 id="no main"),
    pytest.param(steps(put("Apps/__init__.py"), put("Apps/Velmarode/__init__.py")), [], 0, [], id="regular packages"),
    pytest.param(steps(remove(main_py), put("Apps/Velmarode/main.pyc", b"\xcb\r\r\n" + b"\0" * 12)), [], 0, [],
                 id="sourceless main.pyc"),
    pytest.param(steps(remove(main_py), put("Apps/Velmarode/__pycache__/main.cpython-312.pyc")), [], 1,
                 ["problem: Apps/Velmarode/__pycache__/main.cpython-312.pyc: a compiled file only under __pycache__"],
                 id="only under __pycache__"),
    pytest.param(steps(remove(main_py), copy(fixture_file("winext.cp312-win_amd64.pyd"), "Apps/Velmarode/main.cp312-win_amd64.pyd")), [], 0, [],
                 id="extension module"),
    pytest.param(steps(remove(main_py), put("Apps/Velmarode/main/__init__.py"), put("Apps/Velmarode/main/__main__.py")),
                 [], 0, [], id="package with __main__"),
    pytest.param(steps(remove(main_py), put("Apps/Velmarode/main/__init__.py")), [], 1,
                 ["problem: Apps/Velmarode/main/: is a package without a __main__ module"],
                 id="package without __main__"),
    pytest.param(steps(remove(velmarode), put("Apps/Velmarode.py")), [], 1,
                 ["problem: Apps/Velmarode: is a module, not a package"], id="Velmarode a module"),
    pytest.param(steps(remove("Apps"), put("apps/Velmarode/main.py")), [], 1,
                 ["problem: Apps: the module Apps.Velmarode.main is not found"], id="wrong letter case"),
    pytest.param(steps(remove("Apps"), put("Lib/site-packages/Apps/Velmarode/main.py")), [], 0, [],
                 id="in Lib/site-packages"),
    pytest.param(put("python312._pth", "python312.zip\r\n# import site\r\n"), [], 1,
                 [("problem: python312._pth: it does not list the launcher's folder", "add a line .")],
                 id="._pth without ."),
    pytest.param(put("python312._pth", "python312.zip\r\n.\r\n"), [], 0, [], id="._pth with ."),
    pytest.param(put("python._pth", "python312.zip\nLib\n"), [], 1, ["problem: python._pth: it does not list the launcher's folder"],
                 id="python._pth without ."),
    pytest.param(steps(remove("Apps"), put("python312._pth", "python312.zip\napp.zip\n"),
                       zipped("app.zip", [("Apps/Velmarode/main.py", "print('zipped')\n")])), [], 0, [],
                 id="._pth listing a zip of the application"),
    pytest.param(steps(put("python312._pth", "python312.zip\napp.zip\n.\n"), remove("Apps"), zipped("app.zip", [("Apps/other.py", "")])),
                 [], 1,
                 ["problem: Apps/Velmarode: the module Apps.Velmarode.main is not found in the entries of python312._pth"],
                 id="._pth listing a zip without the module"),
    pytest.param(steps(remove("Apps"), put("python312._pth", "python312.zip\napp\n"), put("app/Apps/Velmarode/main.py")), [], 0, [],
                 id="._pth listing a subfolder"),
    pytest.param(long_path, [], 0, [("warning: Lib/a folder name", "longer than Windows' 259 characters once installed")],
                 id="a path past 259 characters installed"),
])
def test_check_finds_each_fault_and_gives_its_verdict_last(good_folder, run_check, mutate, options, status, expected):
    if mutate:
        mutate(good_folder)
    got, lines, errors = run_check(good_folder, *options)
    findings = [line for line in without_unsigned_warning(lines) if line.startswith(("problem: ", "warning: "))]
    wanted = [(finding,) if isinstance(finding, str) else finding for finding in expected]
    missing = [want for want in wanted
               if not any(line.startswith(want[0]) and all(words in line for words in want[1:]) for line in findings)]
    assert (got, missing, len(findings)) == (status, [], len(wanted)), (lines, errors)
    verdict = lines[-1] if lines else ""
    assert verdict.startswith("check-bundle: ") and ("will start" if status == 0 else "will not start") in verdict


def test_check_of_no_folder_is_a_usage_error(run_check, tmp_path):
    status, _, errors = run_check(str(tmp_path / "no such folder"))
    usage = errors.strip().splitlines()
    assert (status, len(usage)) == (2, 2), errors
    assert usage[0].startswith("usage: check-bundle ") and "is not a folder" in usage[1], errors


@pytest.fixture(scope="session")
def make_bundle(source_dir):
    """scripts/bundle with options into a folder: (exit status, all it printed)."""
    def make_bundle(out, *options):
        result = subprocess.run([os.path.join(source_dir, "scripts", "bundle")] + list(options) + ["--out", out],
                                capture_output=True, text=True)
        return result.returncode, result.stdout + result.stderr
    return make_bundle


PTH_LINES = "python312.zip\r\n# Uncomment to run site.main() automatically\r\n#import site\r\n"


@pytest.fixture(scope="module")
def sources(tmp_path_factory, python_fixtures):
    """The user's sources: an interpreter folder (python), an embeddable-style
    zip whose ._pth lacks "." (embeddable), and the application (app)."""
    folder = str(tmp_path_factory.mktemp("sources"))
    python_folder = os.path.join(folder, "python")
    os.makedirs(python_folder)
    for name in ("python.exe", "python312.dll", "vcruntime140.dll", "python312.zip"):
        shutil.copyfile(os.path.join(python_fixtures, name), os.path.join(python_folder, name))
    write(os.path.join(python_folder, "Lib", "os.py"), "# the standard library\n")
    embeddable = os.path.join(folder, "python-3.12-embed-amd64.zip")
    with zipfile.ZipFile(embeddable, "w") as archive:
        for name in ("python.exe", "python312.dll", "vcruntime140.dll", "python312.zip"):
            archive.write(os.path.join(python_fixtures, name), name)
        archive.writestr("python312._pth", PTH_LINES)
    app = os.path.join(folder, "app")
    write(os.path.join(app, "Apps", "Velmarode", "__init__.py"), "")
    write(os.path.join(app, "Apps", "Velmarode", "main.py"), "print('hello')\n")
    write(os.path.join(app, "README.txt"), "not shipped\n")
    return {"python": python_folder, "embeddable": embeddable, "app": app, "folder": folder}


def test_bundle_from_a_folder(launcher, sources, make_bundle, tmp_path):
    out = str(tmp_path / "from-folder")
    status, output = make_bundle(out, "--python", sources["python"], "--app", sources["app"], "--launcher", launcher,
                                 "--name", "MyApp")
    lines = output.strip().splitlines()
    assert status == 0 and lines[-1] == "bundle: made %s with MyApp.exe" % out and "will start" in lines[-2], output
    assert sorted(os.listdir(out)) == ["Apps", "Lib", "MyApp.exe", "MyApp.ico", "python.exe", "python312.dll",
                                       "python312.zip", "vcruntime140.dll"]
    assert read(os.path.join(out, "MyApp.exe")) == read(launcher), "the launcher was changed"
    # The icon beside it is the launcher's icon group, as icoutils' wrestool puts one together.
    extracted = str(tmp_path / "wrestool.ico")
    subprocess.run(["wrestool", "-x", "-t", "14", "-o", extracted, launcher], check=True)
    icon = read(os.path.join(out, "MyApp.ico"))
    assert read(extracted).startswith(icon) and not read(extracted)[len(icon):].strip(b"\0")


@pytest.fixture(scope="module")
def embeddable_bundles(launcher, sources, make_bundle, tmp_path_factory):
    """Two bundles of the embeddable zip, each with its archive: a list of
    (exit status, all it printed, the folder, the archive)."""
    folder = tmp_path_factory.mktemp("embeddable")
    made = []
    for name in ("first", "second"):
        out, archive = str(folder / name), str(folder / (name + ".zip"))
        status, output = make_bundle(out, "--python", sources["embeddable"], "--app", sources["app"], "--launcher",
                                     launcher, "--name", "MyApp", "--zip", archive)
        made.append((status, output, out, archive))
    return made


REPORTER = ["Lib/site-packages/velmarode_fault_report.pth", "Lib/site-packages/velmarode_fault_report.py",
            "Lib/site-packages/velmarode_fault_report_failure.py"]


def test_bundle_from_an_embeddable_zip_adds_dot_and_the_reporter_and_keeps_the_rest_in_order(embeddable_bundles):
    status, output, out, _ = embeddable_bundles[0]
    assert status == 0, output
    assert read(os.path.join(out, "python312._pth")) == (
        PTH_LINES.replace("#import site", "import site") + ".\r\nLib\\site-packages\r\n").encode()
    assert [name for name in files_below(out) if name.startswith("Lib/")] == REPORTER
    assert ("bundle: added the fault reporter for MyApp, AppUserModelID MyApp: "
            "Lib/site-packages/velmarode_fault_report.py, Lib/site-packages/velmarode_fault_report_failure.py, "
            "Lib/site-packages/velmarode_fault_report.pth, python312._pth") in output.splitlines(), output


def test_no_fault_report_leaves_nothing_of_the_reporter(launcher, sources, make_bundle, tmp_path):
    out = str(tmp_path / "without")
    status, output = make_bundle(out, "--python", sources["embeddable"], "--app", sources["app"], "--launcher",
                                 launcher, "--name", "MyApp", "--no-fault-report")
    assert status == 0 and "fault reporter" not in output, output
    assert read(os.path.join(out, "python312._pth")) == (PTH_LINES + ".\r\n").encode()
    assert [name for name in files_below(out) if "fault_report" in name or name.startswith("Lib/")] == []


@pytest.mark.parametrize("options, said", [
    (["--app-id", "My Company.MyApp"], "bundle: --app-id \"My Company.MyApp\" cannot be an AppUserModelID: it holds "
                                       "' '"),
    (["--app-id", ""], "bundle: --app-id \"\" cannot be an AppUserModelID: it is empty"),
    (["--app-id", "A" * 129], "it has 129 characters, more than 128"),
    (["--no-fault-report", "--app-id", "My.App"], "--app-id goes with the fault reporter"),
])
def test_an_app_id_that_cannot_serve_is_refused_before_anything_is_written(launcher, sources, make_bundle, tmp_path,
                                                                          options, said):
    status, output = make_bundle(str(tmp_path / "MyApp"), "--python", sources["python"], "--app", sources["app"],
                                 "--launcher", launcher, *options)
    assert status in (1, 2) and said in output.strip().splitlines()[-1], output
    assert os.listdir(str(tmp_path)) == []


def test_the_same_inputs_give_the_same_archive(embeddable_bundles):
    (_, _, _, first), (status, output, _, second) = embeddable_bundles
    assert status == 0, output
    assert read(first) == read(second), "two archives of the same inputs differ"


def test_the_archive_is_under_the_top_folder_sorted_with_fixed_times(embeddable_bundles):
    with zipfile.ZipFile(embeddable_bundles[0][3]) as archive:
        names = archive.namelist()
        infos = archive.infolist()
    assert names == sorted(names) and all(name.startswith("MyApp/") for name in names), names
    assert "MyApp/MyApp.exe" in names and "MyApp/Apps/Velmarode/main.py" in names, names
    assert len({info.date_time for info in infos}) == 1, "the members' times differ"
    assert [info.filename for info in infos if info.extra != b"" or info.create_system != 0] == []


def test_an_archive_that_cannot_be_written_is_one_line_and_leaves_nothing(source_dir, launcher, sources, tmp_path):
    """Files larger than the process may write end the archive half-way: one
    line, no partial archive, DIR removed; the same command then succeeds."""
    app = str(tmp_path / "app")
    shutil.copytree(sources["app"], app)
    for name in ("one.bin", "two.bin"):
        write(os.path.join(app, "Apps", "Velmarode", name), os.urandom(2 << 20))
    out, archive = str(tmp_path / "MyApp"), str(tmp_path / "MyApp.zip")
    command = [os.path.join(source_dir, "scripts", "bundle"), "--python", sources["python"], "--app", app,
               "--launcher", launcher, "--out", out, "--zip", archive]

    def small_files():  # each file copied fits, the archive of both does not
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (3 << 20, 3 << 20))
    result = subprocess.run(command, capture_output=True, text=True, preexec_fn=small_files)
    lines = result.stderr.strip().splitlines()
    assert result.returncode == 1 and len(lines) == 1 and "cannot be written" in lines[0], result.stderr
    assert sorted(os.listdir(str(tmp_path))) == ["app"]
    result = subprocess.run(command, capture_output=True, text=True)
    assert result.returncode == 0 and zipfile.is_zipfile(archive), result.stdout + result.stderr


def test_an_archive_time_that_is_not_a_number_is_refused(source_dir, launcher, sources, tmp_path):
    out = str(tmp_path / "MyApp")
    result = subprocess.run([os.path.join(source_dir, "scripts", "bundle"), "--python", sources["python"], "--app",
                             sources["app"], "--launcher", launcher, "--out", out, "--zip", out + ".zip"],
                            capture_output=True, text=True, env=dict(os.environ, SOURCE_DATE_EPOCH="now"))
    lines = (result.stdout + result.stderr).strip().splitlines()
    assert (result.returncode, lines[-1]) == (1, "bundle: SOURCE_DATE_EPOCH now is not a number of seconds"), lines
    assert os.listdir(str(tmp_path)) == []


def test_a_folder_that_is_not_empty_is_refused_and_left_unchanged(launcher, sources, make_bundle, tmp_path):
    taken = str(tmp_path / "taken")
    write(os.path.join(taken, "notes.txt"), "the user's own\n")
    status, output = make_bundle(taken, "--python", sources["python"], "--app", sources["app"], "--launcher", launcher)
    assert (status, len(output.strip().splitlines())) == (1, 1), output
    assert "is not an empty folder" in output
    assert os.listdir(taken) == ["notes.txt"] and read(os.path.join(taken, "notes.txt")) == b"the user's own\n"


# (options, whether DIR is there before, the last line's start, whether DIR stays)
@pytest.mark.parametrize("options, existing, last, stays", [
    pytest.param([], False, "bundle: removed %s, which its check refuses", False, id="removed"),
    pytest.param([], True, "bundle: emptied %s, which its check refuses", True, id="an empty folder emptied"),
    pytest.param(["--keep"], False, "bundle: kept %s as its check found it, for a look", True, id="kept"),
])
def test_a_bundle_the_check_refuses_says_last_what_became_of_it(launcher, sources, make_bundle, tmp_path, options,
                                                                existing, last, stays):
    broken_app = str(tmp_path / "broken-app")
    write(os.path.join(broken_app, "Apps", "Velmarode", "other.py"), "")
    out = str(tmp_path / "broken")
    if existing:
        os.makedirs(out)
    status, output = make_bundle(out, "--python", sources["python"], "--app", broken_app, "--launcher", launcher,
                                 *options)
    lines = output.strip().splitlines()
    assert status == 1 and lines[-1].startswith(last % out), output
    assert "will not start" in lines[-2] and not any(line.startswith("bundle: made") for line in lines), output
    assert os.path.isdir(out) is stays
    assert os.path.exists(os.path.join(out, "python.exe")) is ("--keep" in options)


# The stand-in interpreter as the user's python.exe: the launcher started
# under Wine, with the stand-in's status relayed.
@pytest.fixture(scope="module")
def stand_in_bundle(launcher, stand_in, python_fixtures, sources, make_bundle, tmp_path_factory):
    folder = tmp_path_factory.mktemp("stand-in")
    os.makedirs(str(folder / "python"))
    shutil.copyfile(stand_in, str(folder / "python" / "python.exe"))
    shutil.copyfile(os.path.join(python_fixtures, "python312.zip"), str(folder / "python" / "python312.zip"))
    out = str(folder / "bundle")
    status, output = make_bundle(out, "--python", str(folder / "python"), "--app", sources["app"], "--launcher",
                                 launcher, "--name", "Run Me")
    assert status == 0, output
    return out


# (the stand-in's status, the check's, its last line or the line's start)
@pytest.mark.parametrize("exit_status, status, last, whole", [
    pytest.param("3", 1, "run: Run Me.exe ended with status 3", False, id="status 3"),
    pytest.param("0", 0, "run: Run Me.exe ended with status 0", True, id="status 0"),
])
def test_run_relays_the_status(wine, run_check, stand_in_bundle, exit_status, status, last, whole):
    got, lines, errors = run_check(stand_in_bundle, "--run",
                                   environment=dict(wine.environment, LAUNCHER_TEST_EXIT=exit_status))
    assert got == status and lines, (lines, errors)
    assert lines[-1] == last if whole else lines[-1].startswith(last), lines


def test_run_shows_an_interpreter_that_cannot_be_loaded(wine, run_check, stand_in_bundle, python_fixtures, tmp_path):
    """What only a start can show: an interpreter that imports a DLL which is
    not there and which the check does not know of. The check passes; the run
    shows that the interpreter could not be loaded."""
    out = str(tmp_path / "bundle")
    shutil.copytree(stand_in_bundle, out)
    data = read(os.path.join(python_fixtures, "python.exe")).replace(b"vcruntime140.dll", b"vcruntime150.dll")
    write(os.path.join(out, "python.exe"), data)
    for name in ("python312.dll", "vcruntime140.dll"):
        shutil.copyfile(os.path.join(python_fixtures, name), os.path.join(out, name))
    status, lines, errors = run_check(out, "--run", environment=dict(wine.environment, LAUNCHER_TEST_EXIT="3"))
    assert status == 1 and "will start" in lines[-2], (lines, errors)
    assert lines[-1].startswith("run: Run Me.exe ended with status ") and not lines[-1].endswith("status 0"), lines


def test_run_names_the_report_the_run_left(wine, run_check, stand_in_bundle):
    """The stand-in plays the fault reporter's part: it writes its record
    where the reporter of "Run Me" writes its reports."""
    users = os.path.join(wine.prefix, "drive_c", "users")
    user = next(name for name in sorted(os.listdir(users)) if name != "Public")
    logs = os.path.join(users, user, "AppData", "Local", "Run Me", "logs")
    shutil.rmtree(logs, ignore_errors=True)  # the prefix may be one that earlier runs used
    os.makedirs(logs)
    report = "20250131-091502-204311-4712.txt"
    status, lines, errors = run_check(stand_in_bundle, "--run", environment=dict(
        wine.environment, LAUNCHER_TEST_EXIT="1",
        LAUNCHER_TEST_REPORT="C:\\users\\%s\\AppData\\Local\\Run Me\\logs\\%s" % (user, report)))
    assert status == 1 and lines[-2] == "run: the fault reporter left a report of the run: " + os.path.join(
        logs, report) and lines[-1].startswith("run: Run Me.exe ended with status 1"), lines
    status, lines, errors = run_check(stand_in_bundle, "--run", environment=dict(wine.environment,
                                                                                 LAUNCHER_TEST_EXIT="0"))
    assert status == 0 and not any("report" in line for line in lines), lines
