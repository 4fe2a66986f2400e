"""Assembles the folder that is shipped: the interpreter, the application's
Apps tree and the launcher, then checks it as check-bundle does.

A name that Windows cannot hold in the interpreter's tree or the Apps tree
is refused, with the check's lines, before anything is written. A ._pth file
that does not list the launcher's folder gets a line "."; its other lines are
kept in their order. Nothing of the user's is overwritten or deleted, and on
failure DIR is left as it was (removed when the command made it). Exit
status: 0 when the check passes, 1 when it or the assembly fails, 2 for a
usage error.
"""
import os
import shutil
import time
import zipfile

from . import packages
from .check import names, pth_file
from .check.interpreter import INTERPRETER, shipped_interpreter
from .check.main_module import MODULE
from .check.verdict import Findings, verdict
from .command_line import OneLineParser, Refusal, is_windows_file_name
from .source_date import source_date

HERE = os.path.dirname(os.path.abspath(__file__))

DIST = os.path.join(HERE, "..", "dist")


def interpreter_source(path):
    """How the --python source is copied ("folder" or "zip") and the names at
    its top, when it holds python.exe there."""
    if os.path.isdir(path):
        top = set(os.listdir(path))
        kind = "folder"
    elif os.path.isfile(path) and zipfile.is_zipfile(path):
        with zipfile.ZipFile(path) as archive:
            members = archive.namelist()
        for member in members:
            parts = member.replace("\\", "/").split("/")
            if member.startswith(("/", "\\")) or ".." in parts or ":" in member:
                raise Refusal("--python %s holds a name that would land outside DIR: %s" % (path, member))
        top = {member.replace("\\", "/").split("/")[0] for member in members}
        kind = "zip"
    else:
        raise Refusal("--python %s is neither a folder nor a .zip file" % path)
    top = {name.lower() for name in top}
    if INTERPRETER not in top:
        raise Refusal("--python %s holds no python.exe at its top" % path)
    return kind, top


def names_to_ship(python, kind, apps, launcher_file):
    """What DIR will hold, as paths relative to it: the interpreter's tree,
    the Apps tree and the launcher."""
    if kind == "folder":
        paths = names.folder_paths(python)
    else:
        with zipfile.ZipFile(python) as archive:
            paths = archive.namelist()
    return paths + names.folder_paths(apps, MODULE[0] + "/") + [
        MODULE[0], launcher_file]


def refuse_names_windows_cannot_hold(paths, out):
    """Prints the check's line for each such name and refuses, before
    anything is written."""
    findings = Findings()
    names.report_names(paths, findings)
    if findings.problems:
        for line in findings.lines:
            print(line)
        raise Refusal("%s would hold names that Windows cannot hold (%d problem%s); nothing was written" % (
            out, findings.problems, "s" if findings.problems > 1 else ""))


def default_launcher(name):
    for candidate in ([name + ".exe"] if name else []) + ["launcher.exe"]:
        path = os.path.join(DIST, candidate)
        if os.path.isfile(path):
            return path
    raise Refusal("no launcher in dist/: build it with scripts/build, or give --launcher FILE")


def archive_time():
    """The source date as a zip's local time, which cannot be before 1980."""
    stamp = source_date()
    return max(time.gmtime(stamp or 0)[:6], (1980, 1, 1, 0, 0, 0))


def write_zip(folder, top, target):
    """The folder under `top`, names sorted, fixed times, no extra attributes:
    the same files give the same bytes."""
    stamp = archive_time()
    entries = []
    for root, folders, files in os.walk(folder):
        relative = os.path.relpath(root, folder)
        base = top if relative == "." else top + "/" + relative.replace(os.sep, "/")
        entries.append((base + "/", None))
        entries += [(base + "/" + name, os.path.join(root, name)) for name in files]
    partial = target + ".part"
    archive = zipfile.ZipFile(partial, "x")
    try:
        with archive:
            for name, path in sorted(entries):
                info = zipfile.ZipInfo(name, stamp)
                info.create_system = 0  # MS-DOS: no Unix permissions or owners
                info.external_attr = 0x10 if path is None else 0
                if path is None:
                    archive.writestr(info, b"")
                else:
                    with open(path, "rb") as file:
                        archive.writestr(info, file.read(), compress_type=zipfile.ZIP_DEFLATED, compresslevel=9)
        os.replace(partial, target)
    except BaseException:
        os.remove(partial)  # ours, made above: no partial archive is left for the next run to trip on
        raise


def main(arguments):
    parser = OneLineParser(prog="bundle", description=__doc__.split("\n\n")[0], epilog=__doc__.split("\n\n")[1])
    parser.add_argument("--python", required=True, metavar="SRC",
                        help="the interpreter: a folder holding python.exe, or a .zip of one such as Python's "
                             "embeddable distribution, copied or extracted into DIR (required)")
    parser.add_argument("--app", required=True, metavar="SRC",
                        help="the folder that holds Apps/, whose Apps tree is copied into DIR (required)")
    parser.add_argument("--out", required=True, metavar="DIR",
                        help="the folder to make; it must not exist or be empty (required)")
    parser.add_argument("--launcher", metavar="FILE",
                        help="the launcher image (default: dist/NAME.exe when it is there, else dist/launcher.exe, "
                             "as scripts/build makes them)")
    parser.add_argument("--name", metavar="NAME",
                        help="the launcher's file name in DIR, with or without .exe (default: that of the launcher "
                             "image)")
    parser.add_argument("--zip", metavar="FILE",
                        help="also writes a reproducible archive of DIR under a top folder NAME, once the check "
                             "passes; FILE must not exist, and the archive's times are SOURCE_DATE_EPOCH, else the "
                             "commit time of these sources (default: no archive)")
    parser.add_argument("--requirements", metavar="FILE",
                        help="a requirements file in pip's format (best a lock made for Windows, with hashes) whose "
                             "packages are installed into DIR\\Lib\\site-packages for the interpreter on 64-bit "
                             "Windows, wheels only, with pip and packaging: Debian's python3-pip and python3-packaging "
                             "(default: no packages)")
    parser.add_argument("--find-links", action="append", default=[], metavar="DIR",
                        help="with --requirements: a folder or page of wheels for pip to look in; may be given more "
                             "than once (default: none, and pip's configuration: pip.conf, PIP_FIND_LINKS)")
    parser.add_argument("--no-index", action="store_true",
                        help="with --requirements: use no package index, only --find-links (default: the index of "
                             "pip's configuration: pip.conf, PIP_INDEX_URL, PIP_NO_INDEX)")
    parser.add_argument("--index-url", metavar="URL",
                        help="with --requirements: the package index to use instead of pip's configured one "
                             "(default: pip's configuration: pip.conf, PIP_INDEX_URL)")
    parser.add_argument("--extra-index-url", action="append", default=[], metavar="URL",
                        help="with --requirements: a further package index; may be given more than once (default: "
                             "none, and pip's configuration: pip.conf, PIP_EXTRA_INDEX_URL)")
    options = parser.parse_args(arguments)
    sources = [argument for folder in options.find_links for argument in ("--find-links", folder)]
    sources += ["--no-index"] if options.no_index else []
    sources += ["--index-url", options.index_url] if options.index_url else []
    sources += [argument for url in options.extra_index_url for argument in ("--extra-index-url", url)]
    if sources and not options.requirements:
        parser.error("--find-links, --no-index, --index-url and --extra-index-url go with --requirements")
    touched = made = False
    try:
        # Everything is checked before the first file is written.
        name = options.name[:-4] if options.name and options.name.lower().endswith(".exe") else options.name
        if name is not None and not is_windows_file_name(name):
            raise Refusal("--name \"%s\" is no Windows file name" % options.name)
        launcher = options.launcher or default_launcher(name)
        if not os.path.isfile(launcher):
            raise Refusal("--launcher %s does not exist" % launcher)
        name = name or os.path.splitext(os.path.basename(launcher))[0]
        kind, python_names = interpreter_source(options.python)
        launcher_file = name + ".exe"
        for clash in (MODULE[0], launcher_file):
            if clash.lower() in python_names:
                raise Refusal("--python %s holds a %s of its own; nothing was changed" % (options.python, clash))
        apps = os.path.join(options.app, MODULE[0])
        if not os.path.isdir(apps):
            raise Refusal("--app %s holds no folder Apps" % options.app)
        out = options.out
        if os.path.exists(out) and (not os.path.isdir(out) or os.listdir(out)):
            raise Refusal("%s exists and is not an empty folder; nothing was changed" % out)
        if options.zip and os.path.exists(options.zip):
            raise Refusal("%s exists; nothing was changed" % options.zip)
        if options.zip and os.path.abspath(options.zip).startswith(os.path.abspath(out) + os.sep):
            raise Refusal("the archive %s would lie inside %s" % (options.zip, out))
        pip_python = requirements_interpreter(options.requirements)
        refuse_names_windows_cannot_hold(names_to_ship(options.python, kind, apps, launcher_file), out)

        made, touched = not os.path.exists(out), True
        os.makedirs(out, exist_ok=True)
        if kind == "folder":
            shutil.copytree(options.python, out, dirs_exist_ok=True)
        else:
            with zipfile.ZipFile(options.python) as archive:
                archive.extractall(out)
        shutil.copytree(apps, os.path.join(out, MODULE[0]))
        shutil.copyfile(launcher, os.path.join(out, launcher_file))

        interpreter = shipped_interpreter(out)
        pth = interpreter.pth if interpreter else None
        if pth and pth_file.list_own_folder(os.path.join(out, pth)):
            print("bundle: %s: added a line . so that the launcher's folder is searched" % pth)
        if options.requirements:
            install_requirements(options.requirements, out, interpreter, pip_python, sources)

        print("bundle: made %s with %s" % (out, launcher_file))
        status = verdict(out, launcher_file)
        if status != 0:
            undo(out, made)
            return status
        if options.zip:
            try:
                write_zip(out, name, options.zip)
            except OSError as error:
                raise Refusal("the archive %s cannot be written: %s" % (options.zip, error.strerror or error))
            print("bundle: %s holds %s under %s/" % (options.zip, out, name))
        return 0
    except BaseException:
        if touched:
            undo(out, made)
        raise


def requirements_interpreter(requirements):
    """The Python that runs pip for --requirements, or None without it."""
    if requirements is None:
        return None
    if not os.path.isfile(requirements):
        raise Refusal("--requirements %s is not a file" % requirements)
    python = packages.pip_interpreter()
    if python is None:
        raise Refusal("--requirements needs pip and packaging, and no Python here has both: install Debian's "
                      "python3-pip and python3-packaging (or pip install pip packaging)")
    return python


def install_requirements(requirements, out, interpreter, python, sources):
    """Installs the packages of `requirements` into `out` for the
    ShippedInterpreter `interpreter` (None: none) with pip run by `python`,
    from pip's `sources` options; makes them found, and says what it did."""
    version = interpreter.version if interpreter else None
    pth = interpreter.pth if interpreter else None
    if version is None:
        raise Refusal("--requirements: the interpreter's version is not known: python.exe imports no python3XX.dll "
                      "and the folder holds none")
    print("bundle: installing the packages of %s for %s (Python %s) with pip" % (
        requirements, version.wheel_tag, version.full()))
    installed, hashed, pth_files = packages.install(python, requirements, out, version, sources)
    for package, package_version, wheel in installed:
        print("bundle: installed %s %s (%s)" % (package, package_version, wheel))
    if pth and pth_file.list_site_packages(os.path.join(out, pth)):
        print("bundle: %s: added a line Lib\\site-packages after . so that the packages are found" % pth)
    if pth and pth_files and pth_file.enable_import_site(os.path.join(out, pth)):
        print("bundle: %s: enabled import site, since %s set%s packages up only when site runs" % (
            pth, ", ".join(pth_files), "s" if len(pth_files) == 1 else ""))
    summary = "%d package%s into Lib/site-packages for %s" % (len(installed), "s" if len(installed) != 1 else "",
                                                              version.wheel_tag)
    if hashed:
        print("bundle: installed %s, each hash-checked against %s" % (summary, requirements))
    else:
        print("bundle: warning: installed %s, and nothing was hash-checked: %s has no --hash lines" % (
            summary, requirements))


def undo(out, made):
    """Leaves DIR as it was: removed when it was made, else emptied."""
    if made:
        shutil.rmtree(out, ignore_errors=True)
        return
    for entry in os.listdir(out):
        path = os.path.join(out, entry)
        if os.path.isdir(path) and not os.path.islink(path):
            shutil.rmtree(path, ignore_errors=True)
        else:
            os.remove(path)


