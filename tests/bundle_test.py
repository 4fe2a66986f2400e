#!/usr/bin/python3
"""The shipping kit as a user who ships uses it: the check's finding for each
fault of a shipped folder, made as a fixture folder per case; bundles made
from an interpreter folder and from an embeddable-style zip; reproducible
archives; a folder that is not empty refused; and a bundle of the stand-in
interpreter whose launcher is started under Wine.

Usage: bundle_test.py SOURCE_DIR LAUNCHER FIXTURE_DIR STAND_IN WORK_DIR WINEPREFIX
FIXTURE_DIR holds python.exe, python312.dll and vcruntime140.dll built to
import one another as a Python distribution's do.
"""
import os
import shutil
import struct
import subprocess
import sys
import zipfile

source_dir, launcher, fixtures, stand_in, work, wine_prefix = sys.argv[1:7]
check_bundle = os.path.join(source_dir, "scripts", "check-bundle")
bundle = os.path.join(source_dir, "scripts", "bundle")
results = []


def check(name, condition, detail=""):
    results.append(bool(condition))
    if not condition:
        print("FAIL %s %s" % (name, detail))


def write(path, data=b""):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as file:
        file.write(data.encode() if isinstance(data, str) else data)


def read(path):
    with open(path, "rb") as file:
        return file.read()


def patch_header(path, field, value):
    """Sets the machine ("machine") or subsystem ("subsystem") of an image."""
    data = bytearray(read(path))
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    struct.pack_into("<H", data, pe + 4 if field == "machine" else pe + 24 + 68, value)
    write(path, bytes(data))


def good_folder(folder):
    """A folder that will start: the launcher as MyApp.exe, the interpreter
    with its DLLs, and the application as Apps/Velmarode/main.py."""
    os.makedirs(folder)
    shutil.copyfile(launcher, os.path.join(folder, "MyApp.exe"))
    for name in ("python.exe", "python312.dll", "vcruntime140.dll", "python312.zip"):
        shutil.copyfile(os.path.join(fixtures, name), os.path.join(folder, name))
    write(os.path.join(folder, "Apps", "Velmarode", "main.py"), "print('hello')\n")


def run_check(folder, *options, environment=None):
    result = subprocess.run([check_bundle, folder] + list(options), capture_output=True, text=True,
                            env=dict(os.environ, **(environment or {})))
    return result.returncode, result.stdout.strip().splitlines(), result.stderr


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

# (case, change to the good folder, options, exit status, the findings: each
# the start of its line, "severity: file: words", or that and further words)
CASES = [
    ("good", None, [], 0, []),
    ("no launcher", remove("MyApp.exe"), [], 1, ["problem: .: no launcher"]),
    ("two launchers", copy(launcher_copy, "Other.exe"), [], 1,
     ["problem: .: 2 programs could be the launcher: MyApp.exe, Other.exe"]),
    ("two launchers, one named", copy(launcher_copy, "Other.exe"), ["--launcher", "MyApp"], 0, []),
    ("named launcher missing", None, ["--launcher", "Nope.exe"], 1, ["problem: Nope.exe: there is no such launcher"]),
    ("named launcher is the interpreter", None, ["--launcher", "python.exe"], 1,
     ["problem: python.exe: is not the launcher"]),
    ("no python.exe", remove("python.exe"), [], 1, ["problem: python.exe: not found beside MyApp.exe"]),
    ("python.exe a folder", as_folder("python.exe"), [], 1, ["problem: python.exe: is a folder"]),
    ("python.exe not a program", put("python.exe", "@echo off\n"), [], 1,
     ["problem: python.exe: it is not a Windows program"]),
    ("python.exe for ARM64", header("machine", 0xAA64), [], 0,
     ["warning: python.exe: is built for ARM64: it runs only on ARM64 Windows"]),
    ("python.exe for x86", header("machine", 0x14C), [], 1, ["problem: python.exe: is built for x86, not x86-64"]),
    ("python.exe a GUI program", header("subsystem", 2), [], 0,
     [("warning: python.exe: is a GUI program", "no standard streams")]),
    ("no python312.dll", remove("python312.dll"), [], 1,
     ["problem: python312.dll: python.exe needs it and it is not beside it"]),
    ("no vcruntime140.dll", remove("vcruntime140.dll"), [], 0,
     [("warning: vcruntime140.dll: python.exe needs it", "Visual C++ Redistributable")]),
    ("no Apps", remove("Apps"), [], 1, ["problem: Apps: the module Apps.Velmarode.main is not found in the folder"]),
    ("no main", remove(main_py), [], 1, ["problem: Apps/Velmarode/main: the module Apps.Velmarode.main is not found"]),
    ("regular packages", steps(put("Apps/__init__.py"), put("Apps/Velmarode/__init__.py")), [], 0, []),
    ("sourceless main.pyc", steps(remove(main_py), put("Apps/Velmarode/main.pyc", b"\xcb\r\r\n" + b"\0" * 12)), [], 0, []),
    ("only under __pycache__", steps(remove(main_py), put("Apps/Velmarode/__pycache__/main.cpython-312.pyc")), [],
     1, ["problem: Apps/Velmarode/__pycache__/main.cpython-312.pyc: a compiled file only under __pycache__"]),
    ("extension module", steps(remove(main_py), copy(os.path.join(fixtures, "winext.cp312-win_amd64.pyd"), "Apps/Velmarode/main.cp312-win_amd64.pyd")), [], 0, []),
    ("package with __main__", steps(remove(main_py), put("Apps/Velmarode/main/__init__.py"),
                                    put("Apps/Velmarode/main/__main__.py")), [], 0, []),
    ("package without __main__", steps(remove(main_py), put("Apps/Velmarode/main/__init__.py")), [], 1,
     ["problem: Apps/Velmarode/main/: is a package without a __main__ module"]),
    ("Velmarode a module", steps(remove(velmarode), put("Apps/Velmarode.py")), [], 1,
     ["problem: Apps/Velmarode: is a module, not a package"]),
    ("wrong letter case", steps(remove("Apps"), put("apps/Velmarode/main.py")), [], 1,
     ["problem: Apps: the module Apps.Velmarode.main is not found"]),
    ("in Lib/site-packages", steps(remove("Apps"), put("Lib/site-packages/Apps/Velmarode/main.py")), [], 0, []),
    ("._pth without .", put("python312._pth", "python312.zip\r\n# import site\r\n"), [], 1,
     [("problem: python312._pth: it does not list the launcher's folder", "add a line .")]),
    ("._pth with .", put("python312._pth", "python312.zip\r\n.\r\n"), [], 0, []),
    ("python._pth without .", put("python._pth", "python312.zip\nLib\n"), [], 1,
     ["problem: python._pth: it does not list the launcher's folder"]),
    ("._pth listing a zip of the application",
     steps(remove("Apps"), put("python312._pth", "python312.zip\napp.zip\n"),
           zipped("app.zip", [("Apps/Velmarode/main.py", "print('zipped')\n")])), [], 0, []),
    ("._pth listing a zip without the module",
     steps(put("python312._pth", "python312.zip\napp.zip\n.\n"), remove("Apps"), zipped("app.zip", [("Apps/other.py", "")])), [],
     1, ["problem: Apps/Velmarode: the module Apps.Velmarode.main is not found in the entries of python312._pth"]),
    ("._pth listing a subfolder", steps(remove("Apps"), put("python312._pth", "python312.zip\napp\n"),
                                        put("app/Apps/Velmarode/main.py")), [], 0, []),
    ("a path past 260 characters", long_path, [], 0, [("warning: Lib/a folder name", "longer than 260 characters")]),
]

shutil.rmtree(work, ignore_errors=True)
os.makedirs(work)
for case, mutate, options, status, expected in CASES:
    folder = os.path.join(work, "check", case.replace(" ", "-").replace("/", "-"))
    good_folder(folder)
    if mutate:
        mutate(folder)
    got, lines, errors = run_check(folder, *options)
    findings = [line for line in lines if line.startswith(("problem: ", "warning: "))]
    wanted = [(finding,) if isinstance(finding, str) else finding for finding in expected]
    matched = all(any(line.startswith(want[0]) and all(words in line for words in want[1:]) for line in findings)
                  for want in wanted)
    check(case, got == status and matched and len(findings) == len(wanted), "gave %d: %r %s" % (got, lines, errors))
    verdict = lines[-1] if lines else ""
    check(case + ": verdict last", verdict.startswith("check-bundle: ") and
          (("will start" in verdict) if status == 0 else ("will not start" in verdict)), verdict)
status, _, errors = run_check(os.path.join(work, "no such folder"))
check("usage error", status == 2 and len(errors.strip().splitlines()) == 1, errors)


def make_bundle(out, *options):
    result = subprocess.run([bundle] + list(options) + ["--out", out], capture_output=True, text=True)
    return result.returncode, result.stdout + result.stderr


# The user's sources: an interpreter folder, an embeddable-style zip whose
# ._pth lacks ".", and the application.
python_folder = os.path.join(work, "sources", "python")
os.makedirs(python_folder)
for name in ("python.exe", "python312.dll", "vcruntime140.dll", "python312.zip"):
    shutil.copyfile(os.path.join(fixtures, name), os.path.join(python_folder, name))
write(os.path.join(python_folder, "Lib", "os.py"), "# the standard library\n")
embeddable = os.path.join(work, "sources", "python-3.12-embed-amd64.zip")
pth_lines = "python312.zip\r\n# Uncomment to run site.main() automatically\r\n#import site\r\n"
with zipfile.ZipFile(embeddable, "w") as archive:
    for name in ("python.exe", "python312.dll", "vcruntime140.dll", "python312.zip"):
        archive.write(os.path.join(fixtures, name), name)
    archive.writestr("python312._pth", pth_lines)
app = os.path.join(work, "sources", "app")
write(os.path.join(app, "Apps", "Velmarode", "__init__.py"), "")
write(os.path.join(app, "Apps", "Velmarode", "main.py"), "print('hello')\n")
write(os.path.join(app, "README.txt"), "not shipped\n")

out = os.path.join(work, "bundles", "from-folder")
status, output = make_bundle(out, "--python", python_folder, "--app", app, "--launcher", launcher, "--name", "MyApp")
check("bundle from a folder", status == 0 and "will start" in output.strip().splitlines()[-1], output)
check("bundle from a folder: its files", sorted(os.listdir(out)) == ["Apps", "Lib", "MyApp.exe", "python.exe",
                                                                      "python312.dll", "python312.zip",
                                                                      "vcruntime140.dll"] and
      read(os.path.join(out, "MyApp.exe")) == read(launcher), sorted(os.listdir(out)))

out = os.path.join(work, "bundles", "embeddable")
archives = [os.path.join(work, "bundles", name) for name in ("first.zip", "second.zip")]
status, output = make_bundle(out, "--python", embeddable, "--app", app, "--launcher", launcher, "--name", "MyApp",
                             "--zip", archives[0])
check("bundle from an embeddable zip", status == 0, output)
check("bundle from an embeddable zip: . added, the rest kept in order",
      read(os.path.join(out, "python312._pth")) == (pth_lines + ".\r\n").encode(), read(os.path.join(out,
                                                                                                "python312._pth")))

# The same inputs give the same archive, under the top folder MyApp.
again = os.path.join(work, "bundles", "embeddable-again")
status, output = make_bundle(again, "--python", embeddable, "--app", app, "--launcher", launcher, "--name", "MyApp",
                             "--zip", archives[1])
check("two archives are the same bytes", status == 0 and read(archives[0]) == read(archives[1]), output)
with zipfile.ZipFile(archives[0]) as archive:
    names = archive.namelist()
    check("archive under MyApp/, sorted", names == sorted(names) and all(n.startswith("MyApp/") for n in names) and
          "MyApp/MyApp.exe" in names and "MyApp/Apps/Velmarode/main.py" in names, names)
    check("archive with fixed times and no attributes", len({i.date_time for i in archive.infolist()}) == 1 and
          all(i.extra == b"" and i.create_system == 0 for i in archive.infolist()))

# A folder that is not empty is refused, with nothing in it changed.
taken = os.path.join(work, "bundles", "taken")
write(os.path.join(taken, "notes.txt"), "the user's own\n")
status, output = make_bundle(taken, "--python", python_folder, "--app", app, "--launcher", launcher)
check("a folder that is not empty is refused", status == 1 and len(output.strip().splitlines()) == 1 and
      "is not an empty folder" in output, output)
check("a folder that is not empty: unchanged", os.listdir(taken) == ["notes.txt"] and
      read(os.path.join(taken, "notes.txt")) == b"the user's own\n")

# An application the check refuses: the bundle fails with the check's lines.
broken_app = os.path.join(work, "sources", "broken-app")
write(os.path.join(broken_app, "Apps", "Velmarode", "other.py"), "")
status, output = make_bundle(os.path.join(work, "bundles", "broken"), "--python", python_folder, "--app", broken_app,
                             "--launcher", launcher)
check("a bundle the check refuses fails", status == 1 and "will not start" in output.strip().splitlines()[-1], output)

# The stand-in interpreter as the user's python.exe: the launcher started
# under Wine, with the stand-in's status relayed; and without it, the
# launcher's own failure line.
stand_in_python = os.path.join(work, "sources", "stand-in")
os.makedirs(stand_in_python)
shutil.copyfile(stand_in, os.path.join(stand_in_python, "python.exe"))
shutil.copyfile(os.path.join(fixtures, "python312.zip"), os.path.join(stand_in_python, "python312.zip"))
out = os.path.join(work, "bundles", "stand-in")
status, output = make_bundle(out, "--python", stand_in_python, "--app", app, "--launcher", launcher, "--name", "Run Me")
check("bundle of the stand-in", status == 0, output)
wine = {"WINEPREFIX": wine_prefix, "LAUNCHER_TEST_EXIT": "3"}
status, lines, errors = run_check(out, "--run", environment=wine)
check("run: the status relayed", status == 1 and lines and lines[-1].startswith("run: Run Me.exe ended with status 3"),
      "%d %r %s" % (status, lines, errors))
status, lines, errors = run_check(out, "--run", environment=dict(wine, LAUNCHER_TEST_EXIT="0"))
check("run: status 0", status == 0 and lines and lines[-1] == "run: Run Me.exe ended with status 0", lines)
# What only a start can show: an interpreter that imports a DLL which is not
# there and which the check does not know of. The check passes; the run
# shows that the interpreter could not be loaded.
data = read(os.path.join(fixtures, "python.exe")).replace(b"vcruntime140.dll", b"vcruntime150.dll")
write(os.path.join(out, "python.exe"), data)
for name in ("python312.dll", "vcruntime140.dll"):
    shutil.copyfile(os.path.join(fixtures, name), os.path.join(out, name))
status, lines, errors = run_check(out, "--run", environment=wine)
check("run: an interpreter that cannot be loaded", status == 1 and "will start" in lines[-2] and
      lines[-1].startswith("run: Run Me.exe ended with status ") and not lines[-1].endswith("status 0"), lines)

print("%d passed, %d failed" % (results.count(True), results.count(False)))
sys.exit(0 if all(results) else 1)
