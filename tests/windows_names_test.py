"""Names that Windows cannot hold, made on Linux where they can be: the check
finds each with the path and the reason, the bundle refuses them before it
writes anything, and the installer through the check; a folder of names
that Windows does hold passes, installs under them and uninstalls."""
import os
import shutil
import subprocess
import zipfile

import pytest

from shipped_folder import without_kit_launcher_line, without_unsigned_warning

APP = os.path.join("Apps", "Velmarode")

# Without PYTHONUNBUFFERED, so that the order of the lines is as a user sees
# it in one pipe.
PLAIN = {name: value for name, value in os.environ.items() if name != "PYTHONUNBUFFERED"}


def make(folder, relative):
    """A file at a relative path (bytes for a name that is not UTF-8); a
    path ending in / is a folder."""
    path = os.path.join(os.fsencode(folder), os.fsencode(relative))
    if path.endswith(b"/"):
        os.makedirs(path, exist_ok=True)
        return
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as file:
        file.write(b"data\n")


def shippable(folder, launcher, python_fixtures, names=()):
    """A folder that will start (its standard library in python312.zip), with
    more files and folders below Apps/Velmarode."""
    os.makedirs(os.path.join(folder, APP))
    shutil.copyfile(launcher, os.path.join(folder, "MyApp.exe"))
    for name in ("python.exe", "python312.dll", "vcruntime140.dll", "python312.zip"):
        shutil.copyfile(os.path.join(python_fixtures, name), os.path.join(folder, name))
    make(folder, os.path.join(APP, "main.py"))
    for name in names:
        make(folder, os.path.join(os.fsencode(APP), os.fsencode(name)))


def run(source_dir, command, *arguments):
    """Status and the lines printed, stdout and stderr in one pipe."""
    result = subprocess.run([os.path.join(source_dir, "scripts", command)] + list(arguments), env=PLAIN,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    return result.returncode, result.stdout.decode("utf-8").splitlines()


def problem(name, reason):
    return "problem: Apps/Velmarode/%s: %s" % (name, reason)


FORBIDDEN = "which Windows does not allow in a name; rename it"
DEVICE = "(with any extension, in any letter case), which Windows opens instead of a file; rename it"
CASE = "differ only in letter case, and Windows holds them as one; rename all but one"


@pytest.mark.parametrize("names, expected", [
    pytest.param(["a:b.txt", "..\\..\\esc.txt"], [
        problem("..\\..\\esc.txt", "its name holds the character \\, " + FORBIDDEN),
        problem("a:b.txt", "its name holds the character :, " + FORBIDDEN)], id="a colon, a backslash"),
    pytest.param(["%s%d.txt" % (character, index) for index, character in enumerate('<>"|?*')], [
        problem(name, "its name holds the character %s, %s" % (name[0], FORBIDDEN))
        for name in sorted("%s%d.txt" % (character, index) for index, character in enumerate('<>"|?*'))],
        id="every other reserved character"),
    pytest.param(["new\nline.txt", "tab\tin/"], [
        problem("new\\x0aline.txt", "its name holds the control character 0x0a, " + FORBIDDEN),
        problem("tab\\x09in", "its name holds the control character 0x09, " + FORBIDDEN)],
        id="control characters, shown on one line"),
    pytest.param(["notes.", "notes /"], [
        problem("notes ", "its name ends in a space, which Windows drops from a name; rename it"),
        problem("notes.", "its name ends in a dot, which Windows drops from a name; rename it")],
        id="a dot and a space at the end"),
    pytest.param(["nul.txt", "Com1.tar.gz", "CON", "lpt\u00b2.log", "Aux .py", "prn/"], [
        problem("Aux .py", "its name is the device name AUX " + DEVICE),
        problem("CON", "its name is the device name CON " + DEVICE),
        problem("Com1.tar.gz", "its name is the device name COM1 " + DEVICE),
        problem("lpt\u00b2.log", "its name is the device name LPT\u00b2 " + DEVICE),
        problem("nul.txt", "its name is the device name NUL " + DEVICE),
        problem("prn", "its name is the device name PRN " + DEVICE)], id="device names"),
    pytest.param(["Main.py", "Data/", "data/", "DATA/x", "\u00c4.txt", "\u00e4.txt"], [
        problem("DATA", "it and Apps/Velmarode/Data and Apps/Velmarode/data " + CASE),
        problem("Main.py", "it and Apps/Velmarode/main.py " + CASE),
        problem("\u00c4.txt", "it and Apps/Velmarode/\u00e4.txt " + CASE)], id="names differing only in case"),
    pytest.param([b"caf\xe9.txt"], [
        problem("caf\\xe9.txt", "its name is not UTF-8 text, so it has no name on Windows; rename it")],
        id="a name that is not UTF-8"),
])
def test_check_names_each_name_windows_cannot_hold(source_dir, launcher, python_fixtures, tmp_path, names,
                                                   expected):
    folder = str(tmp_path / "MyApp")
    shippable(folder, launcher, python_fixtures, names)

    status, lines = run(source_dir, "check-bundle", folder)
    lines = without_kit_launcher_line(without_unsigned_warning(lines))
    assert (status, lines[:-1]) == (1, expected)
    assert lines[-1] == "check-bundle: MyApp.exe will not start the application: %d problem%s (1 warning)" % (
        len(expected), "s" if len(expected) > 1 else "")


# Names beyond ASCII, spaces, dots inside names, NSIS's $ and the like, and
# names that only resemble a device name or a case clash.
HELD = ["Ünïcødé données/café crème.v1.2.txt", "日本語 フォルダ/🎉 party.txt", " leading space.txt", "a.b..c.txt",
        "COM10.txt", "CONSOLE.txt", "nul_x", "LPT\u2074", "straße.txt", "STRASSE.txt", "$HOME $$ ${NSISDIR} $%PATH% $(x).txt",
        "it's;#&%!@~`=+,[]{}().txt", ".hidden"]


def test_names_windows_holds_pass_and_install_under_those_names(source_dir, launcher, python_fixtures, tmp_path,
                                                                wine):
    folder = str(tmp_path / "MyApp")
    shippable(folder, launcher, python_fixtures, HELD)
    status, lines = run(source_dir, "check-bundle", folder)
    lines = without_kit_launcher_line(without_unsigned_warning(lines))
    assert (status, lines) == (0, ["check-bundle: MyApp.exe will start the application (1 warning)"])

    if shutil.which("makensis") is None:
        pytest.skip("makensis is not installed (Debian package nsis)")
    setup = str(tmp_path / "setup.exe")
    status, lines = run(source_dir, "installer", folder, "--name", "MyApp", "--version", "1.0", "--out", setup)
    assert status == 0, lines
    result = wine.run(setup, "/S", "/D=C:\\MyApp")  # /D= last, and unquoted: no space in it
    assert result.returncode == 0, result.stderr
    target = os.path.join(wine.prefix, "drive_c", "MyApp")
    installed = {os.path.relpath(os.path.join(root, name), target)
                 for root, folders, files in os.walk(target) for name in folders + files}
    shipped = {os.path.relpath(os.path.join(root, name), folder)
               for root, folders, files in os.walk(folder) for name in folders + files}
    assert installed - {"uninstall.exe", "uninstall.list"} == shipped

    result = wine.run(os.path.join(target, "uninstall.exe"), "/S")
    subprocess.run(["wineserver", "-w"], env=wine.environment, timeout=300)  # it finishes in a copy of itself
    assert (result.returncode, os.path.exists(target)) == (0, False)


def sources(tmp_path, python_fixtures, python_names=(), app_names=(), as_zip=False):
    """An interpreter (folder or .zip) and an application folder, with more
    names in the interpreter's Lib and below Apps/Velmarode."""
    python = tmp_path / "python"
    python.mkdir()
    for name in ("python.exe", "python312.dll", "vcruntime140.dll"):
        shutil.copyfile(os.path.join(python_fixtures, name), str(python / name))
    app = str(tmp_path / "app")
    make(app, os.path.join(APP, "main.py"))
    for name in app_names:
        make(app, os.path.join(APP, name))
    if not as_zip:
        for name in python_names:
            make(str(python), "Lib/" + name)
        return str(python), app
    archive = str(tmp_path / "python.zip")
    with zipfile.ZipFile(archive, "w") as zip_file:
        for name in sorted(os.listdir(str(python))):
            zip_file.write(str(python / name), name)
        for name in python_names:
            zip_file.writestr("Lib/" + name, b"data\n")
    return archive, app


LONG = "x" * 252 + ".py"


@pytest.mark.parametrize("python_names, app_names, as_zip, expected", [
    pytest.param([], ["a:b.txt", "..\\..\\esc.txt"], False, [
        problem("..\\..\\esc.txt", "its name holds the character \\, " + FORBIDDEN),
        problem("a:b.txt", "its name holds the character :, " + FORBIDDEN)], id="in the app"),
    pytest.param(["Os.py", "os.py"], [], False, ["problem: Lib/Os.py: it and Lib/os.py " + CASE],
                 id="in the interpreter folder"),
    pytest.param(["aux.py", LONG + "c"], [], True, [
        "problem: Lib/aux.py: its name is the device name AUX " + DEVICE,
        "problem: Lib/%sc: its name is 256 characters long, more than Windows' 255; shorten it" % LONG],
        id="in the interpreter zip"),
])
def test_bundle_refuses_names_before_it_writes(source_dir, launcher, python_fixtures, tmp_path, python_names,
                                               app_names, as_zip, expected):
    python, app = sources(tmp_path, python_fixtures, python_names, app_names, as_zip)
    out, archive = str(tmp_path / "out"), str(tmp_path / "MyApp.zip")

    status, lines = run(source_dir, "bundle", "--python", python, "--app", app, "--out", out, "--launcher", launcher,
                        "--name", "MyApp", "--zip", archive)
    assert (status, lines[:-1]) == (1, expected)
    assert lines[-1] == "bundle: %s would hold names that Windows cannot hold (%d problem%s); nothing was written" % (
        out, len(expected), "s" if len(expected) > 1 else "")
    assert not os.path.exists(out) and not os.path.exists(archive)


def test_installer_refuses_through_the_check(source_dir, launcher, python_fixtures, tmp_path):
    folder = str(tmp_path / "MyApp")
    shippable(folder, launcher, python_fixtures, ["a:b.txt"])
    setup = str(tmp_path / "setup.exe")

    status, lines = run(source_dir, "installer", folder, "--name", "MyApp", "--version", "1.0", "--out", setup)
    lines = without_kit_launcher_line(without_unsigned_warning(lines))
    assert (status, lines) == (1, [
        problem("a:b.txt", "its name holds the character :, " + FORBIDDEN),
        "check-bundle: MyApp.exe will not start the application: 1 problem (1 warning)",
        "installer: the folder does not pass the check; no installer was made"])
    assert not os.path.exists(setup)


# Paths measured where they will be installed: C:\Users\USER\AppData\Local\Programs\MyApp\ (59 characters
# with a 20-character USER) by default, or the folder given; Windows' limit is 259 characters.
def long_file(length):
    """A path below the folder of `length` characters."""
    return APP.replace(os.sep, "/") + "/" + "d" * 100 + "/" + "f" * (length - len(APP) - 102)


@pytest.mark.parametrize("length, options, installed", [
    pytest.param(200, [], None, id="259 characters per user"),
    pytest.param(201, [], 260, id="260 characters per user"),
    pytest.param(201, ["--install-prefix", "C:\\Program Files\\MyApp"], None, id="per machine"),
    pytest.param(237, ["--install-prefix", "C:\\Program Files\\MyApp\\"], 260, id="260 characters per machine"),
])
def test_paths_are_measured_where_they_will_be_installed(source_dir, launcher, python_fixtures, tmp_path, length,
                                                         options, installed):
    folder = str(tmp_path / "MyApp")
    shippable(folder, launcher, python_fixtures)
    make(folder, long_file(length))
    status, lines = run(source_dir, "check-bundle", folder, *options)
    warnings = [line for line in without_unsigned_warning(lines) if line.startswith("warning: ")]
    assert status == 0, lines
    if installed is None:
        assert warnings == [], lines
    else:
        assert len(warnings) == 1 and warnings[0].startswith("warning: %s: 1 path here is longer than Windows' 259 "
                                                             "characters once installed in " % long_file(length))
        assert ", this one %d: " % installed in warnings[0], warnings


@pytest.mark.parametrize("prefix", ["Program Files\\MyApp", "/opt/MyApp", "C:relative", "C:\\a\nb"])
def test_an_install_prefix_that_is_no_windows_folder_is_a_usage_error(source_dir, launcher, python_fixtures,
                                                                      tmp_path, prefix):
    folder = str(tmp_path / "MyApp")
    shippable(folder, launcher, python_fixtures)
    status, lines = run(source_dir, "check-bundle", folder, "--install-prefix", prefix)
    assert status == 2 and "is no Windows folder" in lines[-1], lines


def test_places_of_one_folder_share_one_warning_naming_each_installer():
    import sys
    sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    from velmarode_launcher.check import names
    from velmarode_launcher.check.verdict import Findings
    findings = Findings()
    names.check_long_paths(["a/" + "b" * 230], [names.per_user_place("MyApp", "the zip, unpacked"),
                                                names.per_user_place("MyApp", "the setup program"),
                                                names.per_machine_place("MyApp", "the MSI")], findings)
    assert findings.lines == [
        "warning: a/%s: 1 path here is longer than Windows' 259 characters once installed in "
        "C:\\Users\\USER\\AppData\\Local\\Programs\\MyApp with a 20-character USER (by the zip, unpacked and the "
        "setup program), this one 291: many Windows programs, Python's among them without long paths enabled, "
        "cannot open such files; shorten the names" % ("b" * 230)]
