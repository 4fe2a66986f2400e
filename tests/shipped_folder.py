"""A shipped folder as scripts/bundle makes it, for the installers' tests:
the stand-in as python.exe beside the python312.dll whose name tells the
names of the files Python compiles and a token standard library, and an
application of a few files; and
how the tests read files and folders."""
import contextlib
import io
import os
import shutil
import subprocess

from velmarode_launcher.bundle.folder import make_bundle


def quietly(function, *arguments, **keywords):
    """What function(...) gives, the lines it prints left unshown."""
    with contextlib.redirect_stdout(io.StringIO()):
        return function(*arguments, **keywords)


def bundled(python, launcher, app, folder, name, main, files=(), **options):
    """The folder `folder` that make_bundle makes, quietly, of the
    interpreter `python` and an application written into the folder `app`:
    Apps/Velmarode/main.py holding `main`, and `files`, (path below `app`
    with slashes, text) pairs; `options` are make_bundle's."""
    write(os.path.join(app, "Apps", "Velmarode", "main.py"), main)
    for path, text in files:
        write(os.path.join(app, *path.split("/")), text)
    quietly(make_bundle, python, app, folder, launcher, name, **options)
    return folder


def write(path, data=b""):
    """A file with its folders; text is written as UTF-8."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as file:
        file.write(data.encode() if isinstance(data, str) else data)


def run_script(source_dir, command, arguments):
    """One of scripts/ at a fixed SOURCE_DATE_EPOCH: its status and lines."""
    result = subprocess.run([os.path.join(source_dir, "scripts", command)] + list(arguments), capture_output=True,
                            text=True, env=dict(os.environ, SOURCE_DATE_EPOCH="1700000000"))
    return result.returncode, (result.stdout + result.stderr).strip().splitlines()


def copy_of_the_kit(source_dir, folder):
    """The kit's sources copied into folder, without Git's folder, the
    build outputs and compiled files: a kit whose scripts build in build
    folders of its own."""
    def outputs(parent, names):
        top = os.path.abspath(parent) == os.path.abspath(source_dir)
        return [name for name in names if name == "__pycache__" or top and name in (".git", "build", "dist")]

    shutil.copytree(source_dir, folder, dirs_exist_ok=True, symlinks=True, ignore=outputs)
    return folder


def without_unsigned_warning(lines):
    """The check's lines without its warning that programs and libraries of
    the folder carry no signature, which every folder of unsigned fixtures
    gets alike (folder_signing_test.py judges it)."""
    return [line for line in lines if not (line.startswith("warning: ") and " PE files, " in line and
                                           " no signature (" in line)]


def without_kit_launcher_line(lines):
    """The check's lines without its note on the launcher's code beside the
    kit's image, which every folder of the built launcher gets alike
    (launcher_resources_test.py judges it)."""
    return [line for line in lines if not line.startswith("launcher: ")]


def read(path):
    with open(path, "rb") as file:
        return file.read()


def files_below(folder):
    """The files below a folder, relative, with slashes, sorted."""
    return sorted(os.path.relpath(os.path.join(root, name), folder).replace(os.sep, "/")
                  for root, _, names in os.walk(folder) for name in names)


def windows(path):
    """A Unix path as Wine's drive Z: shows it."""
    return "Z:" + path.replace("/", "\\")


def shipped_folder(source_dir, launcher, stand_in, python_fixtures, work, name, version, extra):
    """The folder work/ship-VERSION, with Apps/Velmarode/main.py and the
    files of extra ({path below Apps: text})."""
    source = os.path.join(work, "sources", version)
    write(os.path.join(source, "app", "Apps", "Velmarode", "main.py"), "print(%r)\n" % version)
    for relative, text in extra.items():
        write(os.path.join(source, "app", "Apps", relative), text)
    os.makedirs(os.path.join(source, "python"))
    shutil.copyfile(stand_in, os.path.join(source, "python", "python.exe"))
    shutil.copyfile(os.path.join(python_fixtures, "python312.dll"), os.path.join(source, "python", "python312.dll"))
    # The check wants the standard library's encodings, which start-up imports.
    write(os.path.join(source, "python", "Lib", "encodings", "__init__.py"), "")
    out = os.path.join(work, "ship-" + version)
    result = subprocess.run([os.path.join(source_dir, "scripts", "bundle"), "--python", os.path.join(source, "python"),
                             "--app", os.path.join(source, "app"), "--launcher", launcher, "--name", name, "--out", out],
                            capture_output=True, text=True)
    assert result.returncode == 0, result.stdout + result.stderr
    return out


def alive(pid):
    """Whether a process runs (a zombie, ended but not yet reaped, does not)."""
    try:
        with open("/proc/%d/stat" % pid) as file:
            return file.read().rsplit(")", 1)[1].split()[0] != "Z"
    except FileNotFoundError:
        return False
