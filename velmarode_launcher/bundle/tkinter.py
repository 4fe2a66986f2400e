"""tkinter's parts for the shipped folder, which Python's embeddable
distribution leaves out: the extension module _tkinter.pyd, the Tcl and Tk
DLLs it imports, the package tkinter and the Tcl/Tk library folder tcl (and
the module turtle, which it leaves out with them, when the source has it).

They come from a Windows installation of Python (DLLs, Lib\\tkinter, tcl), a
folder laid out as the embeddable distribution holding them at its top, a
.zip of either, or the Tcl/Tk component .msi of Python's installer, unpacked
with msitools' msiextract. They are checked, then staged in a work folder
laid out as they go into the shipped folder: _tkinter.pyd and the DLLs
beside python.exe, tkinter in the folder itself (which the ._pth lists),
and tcl beside python.exe, where _tkinter points Tcl (<prefix>\\tcl\\tclX.Y).
What an application does not run is left out: tkinter's tests, idlelib,
turtledemo, and Tcl's static libraries and build files.
"""
import os
import shutil
import subprocess
import zipfile

from .. import work_folders
from ..bounded_files import IMAGE_BOUND, Unreadable, read_file, read_head
from ..check.import_statements import UNDER_TRY
from ..check.imports import application_imports
from ..check.module_finding import own_module_finder
from ..check.interpreter import VERSIONED_DLL
from ..check.main_module import MODULE
from ..check.names import entry_named
from ..check.search_path import Place
from ..check.tkinter_parts import LIBRARY_SCRIPTS, NEEDS_TKINTER, TCL_TK_DLL, found_path, holds_script
from ..check.tkinter_parts import library_folder
from ..errors import Refusal
from ..no_links import refuse_links_below, walk
from ..pe_file import NotAnImage, PeFile
from ..tools import need_tool
from .zip_source import UNPACKED_BOUND, checked_zip

EXTENSION = "_tkinter.pyd"
TURTLE = "turtle.py"
MSI_SIGNATURE = b"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"  # an OLE compound file, as every .msi is
# How deep below an unpacked archive's top the parts may lie: an .msi puts
# them under its install folder, a .zip often under a folder of its own.
UNPACKED_DEPTH = 3


def add_parts(source, out, interpreter):
    """Adds tkinter's parts from `source` to the shipped folder `out`, whose
    interpreter is the ShippedInterpreter `interpreter` (None when there is
    none), saying what it does. Raises Refusal, one line, before anything is
    added."""
    version = interpreter.version if interpreter else None
    if version is None:
        raise Refusal("--tkinter: the interpreter's version is not known: python.exe imports no python3XX.dll and "
                      "the folder holds none")
    print("bundle: adding tkinter's parts from %s" % source, flush=True)
    # One of the kit's work folders, so that a later run removes it when
    # this one is killed.
    work = work_folders.work_folder(None, "bundle-tkinter-")
    try:
        staged, tcl_version, count, size = stage(source, work, out, version.dll, version.dotted)
        shutil.copytree(staged, out, dirs_exist_ok=True)
    finally:
        work_folders.release(work)
    print("bundle: added tkinter with Tcl/Tk %s: %d files, %.1f MiB" % (tcl_version, count, size / (1 << 20)))


def stage(source, work, interpreter_folder, python_dll, python_version):
    """Checks tkinter's parts in `source` (a folder, a .zip or an .msi) and
    copies them into `work` (an empty folder of the caller's) laid out as
    they go into the shipped folder. Takes the bundled interpreter's folder,
    the name of its python3XX.dll and its version (text, for messages).
    Gives (the staged folder, the Tcl/Tk version "X.Y", the number of files
    and their bytes). Raises Refusal, one line, when a part is missing or
    does not fit the interpreter; nothing is written outside `work`."""
    own = interpreters_own_tkinter(interpreter_folder, python_dll)
    if own:
        raise Refusal("--tkinter %s: the interpreter already holds a tkinter of its own (%s); nothing to add" % (
            source, own))
    top = unpacked(source, os.path.join(work, "unpacked"))
    root, installation = layout(source, top)
    dll_folder = found_path(root, ["DLLs"]) if installation else root
    package_parts = ["Lib", "tkinter"] if installation else ["tkinter"]

    def shown(*parts):
        return os.path.relpath(os.path.join(root, *parts), top).replace(os.sep, "/")

    dll_parts = ["DLLs"] if installation else []
    extension = os.path.join(dll_folder, entry_named(dll_folder, EXTENSION))
    imported = x86_64_image(source, extension, shown(*dll_parts, EXTENSION)).imports()
    check_python_dll(source, shown(*dll_parts, EXTENSION), imported, python_dll, python_version)
    dlls = tcl_tk_dlls(source, dll_folder, imported, lambda name: shown(*dll_parts, name))
    for library, script in sorted(LIBRARY_SCRIPTS.items()):
        parts = ["tcl", library_folder(dlls[library]), script]
        # Tcl/Tk 9 carries its library in a zip appended to its DLL.
        if not holds_script(root, parts, [dll_folder], dlls[library]):
            raise Refusal("--tkinter %s: %s is missing (for %s), so Tk could not start (\"Can't find a usable %s\"); "
                          "nor does the DLL carry it in an appended zip" % (source, shown(*parts), dlls[library],
                                                                            script))
    package = found_path(root, package_parts)
    if package is None or not any(entry_named(package, name) for name in ("__init__.py", "__init__.pyc")):
        raise Refusal("--tkinter %s: the package tkinter is missing: there is no %s" % (
            source, shown(*package_parts, "__init__.py")))
    copies = [(extension, EXTENSION)] + [(os.path.join(dll_folder, name), name) for name in sorted(dlls.values())]
    # turtle, the other module that the embeddable distribution leaves out
    # with tkinter, comes along when the source has it.
    turtle = found_path(root, package_parts[:-1] + [TURTLE])
    copies += [(turtle, TURTLE)] if turtle and os.path.isfile(turtle) else []
    clashes = [name for _, name in copies + [(None, "tcl")] if entry_named(interpreter_folder, name)]
    if clashes:
        raise Refusal("--tkinter %s: the interpreter's folder already holds %s; nothing was changed" % (
            source, ", ".join(clashes)))

    staged = os.path.join(work, "staged")
    os.makedirs(staged)
    for path, name in copies:
        shutil.copyfile(path, os.path.join(staged, name))
    shutil.copytree(package, os.path.join(staged, "tkinter"), ignore=tests_of(package))
    if found_path(root, ["tcl"]):  # Tcl/Tk 9's DLLs may carry all of it
        shutil.copytree(found_path(root, ["tcl"]), os.path.join(staged, "tcl"), ignore=build_files)
    files = [os.path.join(below, name) for below, _, names in os.walk(staged) for name in names]
    return staged, library_folder(dlls["tcl"])[3:], len(files), sum(os.path.getsize(path) for path in files)


def tkinter_import(app, entry=None):
    """The first import of a module that needs tkinter in the application
    whose Apps tree is in the folder `app` (with the bundle's Entry `entry`:
    whose entry's module is), as (its file relative to `app`, its line, the
    module), read as the check reads the application; None when there is
    none, or only under try/except ImportError, where the application runs
    without it."""
    main = entry.module if entry else ".".join(MODULE)
    records, _ = application_imports(main, own_module_finder(app, [Place(disk=app)]), lambda name: True)
    for record in records:
        if record.module.split(".")[0] in NEEDS_TKINTER and record.guard != UNDER_TRY:
            return os.path.relpath(record.file, app).replace(os.sep, "/"), record.line, record.module
    return None


def holds_tkinter(python):
    """Whether the interpreter source `python` (a folder, or a .zip of one)
    holds a tkinter of its own, as a Windows installation does."""
    if os.path.isdir(python):
        return interpreters_own_tkinter(python, None) is not None
    if not zipfile.is_zipfile(python):
        return False  # the bundle says what is wrong with it
    with zipfile.ZipFile(python) as archive:
        names = {name.replace("\\", "/").lower() for name in archive.namelist()}
    return bool(names & {"_tkinter.pyd", "dlls/_tkinter.pyd", "tkinter/__init__.py", "lib/tkinter/__init__.py"})


def interpreters_own_tkinter(folder, python_dll):
    """Where the interpreter's folder holds a tkinter or _tkinter already (a
    path relative to it), or None."""
    for parts in ([EXTENSION], ["DLLs", EXTENSION], ["tkinter"], ["Lib", "tkinter"]):
        if found_path(folder, parts):
            return "/".join(parts)
    archive = found_path(folder, [os.path.splitext(python_dll)[0] + ".zip"]) if python_dll else None
    if archive and zipfile.is_zipfile(archive):
        with zipfile.ZipFile(archive) as opened:
            if any(name.startswith("tkinter/__init__.") for name in opened.namelist()):
                return "%s/tkinter" % os.path.basename(archive)
    return None


def unpacked(source, target):
    """The folder to look in: `source` itself, or `target` holding what the
    .zip or .msi `source` unpacks to. A folder, as what an archive unpacks
    to, holds neither a link nor anything but files and folders, and an
    archive is checked member by member before it is unpacked."""
    where = "--tkinter %s" % source
    if os.path.isdir(source):
        refuse_links_below(source, where)
        return source
    if not os.path.lexists(source):
        raise Refusal("%s does not exist" % where)
    signature = read_head(source, len(MSI_SIGNATURE), "--tkinter")
    os.makedirs(target)
    if zipfile.is_zipfile(source):
        checked_zip(source, where, "make or download it again")
        with zipfile.ZipFile(source) as archive:
            archive.extractall(target)
        return target
    if signature != MSI_SIGNATURE:
        raise Refusal("%s is neither a folder, a .zip file nor an .msi file" % where)
    need_tool("msiextract", "unpacking " + where)
    # An absolute path, so that no file name is read as an option.
    result = subprocess.run(["msiextract", "-C", target, os.path.abspath(source)], stdin=subprocess.DEVNULL,
                            capture_output=True, text=True, errors="replace")
    said = (result.stderr or result.stdout).strip().splitlines()
    # msiextract ends with 0 when it cannot open the file at all ("open
    # failed"): then it unpacked nothing.
    if result.returncode != 0 or not os.listdir(target):
        raise Refusal("%s cannot be unpacked by msiextract%s" % (where, ": " + said[-1] if said else ""))
    refuse_links_below(target, where)
    total = sum(os.path.getsize(os.path.join(root, name)) for root, _, names, _ in walk(target) for name in names)
    if total > UNPACKED_BOUND:
        raise Refusal("%s unpacks to more than %d MiB, more than tkinter's parts can be" % (
            where, UNPACKED_BOUND >> 20))
    return target


def layout(source, top):
    """Where the parts lie below `top`: (the folder, True for a Windows
    installation's layout, which keeps them in DLLs, Lib\\tkinter and tcl;
    False for an embeddable-like folder, which keeps them at its top). An
    unpacked archive may hold them a few folders down."""
    depth = 0 if top == source else UNPACKED_DEPTH
    for root in folders_below(top, depth):
        if entry_named(root, EXTENSION):
            return root, False
        dlls = found_path(root, ["DLLs"])
        if dlls and entry_named(dlls, EXTENSION):
            return root, True
    deeper = next((os.path.relpath(os.path.join(root, name), top).replace(os.sep, "/") for root, _, names, _ in
                   walk(top) for name in names if name.lower() == EXTENSION), None)
    if deeper is not None:
        raise Refusal("--tkinter %s holds _tkinter.pyd only as %s, deeper than the parts are looked for (%s): "
                      "give the folder that holds it, or an archive of it" % (
                          source, deeper, "at its top" if depth == 0 else "%d folders down" % depth))
    raise Refusal("--tkinter %s holds no _tkinter.pyd: neither DLLs/_tkinter.pyd, as a Windows installation of "
                  "Python holds it, nor one at its top" % source)


def folders_below(top, depth):
    """`top` and its folders down to `depth` levels, the shallowest first."""
    level = [top]
    for _ in range(depth + 1):
        yield from level
        level = [os.path.join(folder, name) for folder in level for name in sorted(os.listdir(folder))
                 if os.path.isdir(os.path.join(folder, name))]


def x86_64_image(source, path, shown):
    """The PE image at path, refused when it is none or not for x86-64."""
    try:
        image = PeFile(read_file(path, IMAGE_BOUND, "--tkinter %s:" % source))
    except Unreadable as error:
        raise Unreadable("--tkinter %s:" % source, shown, error.reason)
    except NotAnImage as error:
        raise Refusal("--tkinter %s: %s cannot be read: %s" % (source, shown, error))
    if image.machine_name != "x86-64":
        raise Refusal("--tkinter %s: %s is built for %s, not x86-64; take tkinter from a 64-bit (x64) Python" % (
            source, shown, image.machine_name))
    return image


def tcl_tk_dlls(source, dll_folder, imported, shown):
    """The Tcl and Tk DLLs that _tkinter.pyd imports, as {"tcl": name, "tk":
    name} spelt as the folder spells them; refused when one is missing."""
    dlls = {}
    for name in imported:
        match = TCL_TK_DLL.match(name)
        if match:
            dlls[match.group(1).lower()] = name
    for library in sorted(LIBRARY_SCRIPTS):
        if library not in dlls:
            raise Refusal("--tkinter %s: %s imports no %s DLL (such as %s86t.dll), so it is no _tkinter of Python's"
                          % (source, shown(EXTENSION), library.capitalize(), library))
        present = entry_named(dll_folder, dlls[library])
        if present is None:
            raise Refusal("--tkinter %s: %s, which %s imports, is missing: it belongs beside it" % (
                source, shown(dlls[library]), EXTENSION))
        x86_64_image(source, os.path.join(dll_folder, present), shown(present))
        dlls[library] = present
    return dlls


def check_python_dll(source, shown, imported, python_dll, python_version):
    """Refuses a _tkinter.pyd built for another Python than the bundled one."""
    built_for = next((name for name in imported if VERSIONED_DLL.match(name)), None)
    if built_for is None:
        raise Refusal("--tkinter %s: %s imports no python3XX.dll, so it is no _tkinter of Python's" % (source, shown))
    if built_for.lower() != python_dll.lower():
        raise Refusal("--tkinter %s: %s is built for Python 3.%s (it imports %s), and the bundled interpreter is "
                      "Python %s (%s); take tkinter from Python %s" % (
                          source, shown, VERSIONED_DLL.match(built_for).group(1), built_for, python_version,
                          python_dll, python_version))


def tests_of(package):
    """copytree's ignore for the package tkinter: its tests."""
    return lambda folder, names: [name for name in names if folder == package and name.lower() == "test"]


def build_files(folder, names):
    """copytree's ignore for tcl: Tcl's static libraries and build files."""
    return [name for name in names if name.lower().endswith(".lib") or name.endswith("Config.sh") or (
        name.lower() == "nmake" and os.path.isdir(os.path.join(folder, name)))]
