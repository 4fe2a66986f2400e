"""Says, before shipping, whether the launcher in a folder will start the
application, and why not. Started from the desktop the launcher has no
standard error: each fault found here is one a user would only see as
"nothing happens".

One line per finding, naming the file (relative to DIR) and what to do; the
last line is the verdict. Exit status: 0 when the application will start
(warnings may be printed), 1 when something stops it or, with --run, when
the application ended with another status than 0; 2 for a usage error.

Needs only Python's standard library, 3.8 or newer, on any system.
"""
import os
import re
import shutil
import subprocess
import tempfile
import zipfile

from . import distribution_check, extension_check, interpreter_version, pyc_magic, windows_names
from .command_line import OneLineParser
from .interpreter_version import PYTHON_DLL
from .pe_file import SUBSYSTEM_CONSOLE, SUBSYSTEM_GUI, NotAnImage, PeFile

MODULE = ("Apps", "Velmarode", "main")
LAUNCHER_IMPORTS = {"KERNEL32.DLL", "SHELL32.DLL"}
INTERPRETER = "python.exe"
RUNTIME_DLL = re.compile(r"^vcruntime140(_1)?\.dll$", re.IGNORECASE)
MAX_PATH = 260


class Findings:
    def __init__(self):
        self.lines = []
        self.problems = 0
        self.warnings = 0

    def problem(self, where, text):
        self.problems += 1
        self.lines.append(windows_names.printable("problem: %s: %s" % (where, text)))

    def warning(self, where, text):
        self.warnings += 1
        self.lines.append(windows_names.printable("warning: %s: %s" % (where, text)))


def read_image(path):
    """The PE image at path, or None when it is none (and why, as text)."""
    try:
        with open(path, "rb") as file:
            return PeFile(file.read()), None
    except NotAnImage as error:
        return None, str(error)
    except OSError as error:
        return None, "it cannot be read (%s)" % error.strerror


def is_launcher(image):
    return (image is not None and image.subsystem == SUBSYSTEM_GUI and
            {name.upper() for name in image.imports()} == LAUNCHER_IMPORTS)


# What a finding about the launcher tells the user to do, with the option of
# the command that checks; the installers take the launcher's name as --name.
NAME_THE_LAUNCHER = "name the launcher's .exe with --launcher"


def find_launcher(folder, named, findings, hint=NAME_THE_LAUNCHER):
    """The launcher's file name in the folder, or None with a problem said."""
    if named is not None:
        name = named if named.lower().endswith(".exe") else named + ".exe"
        path = os.path.join(folder, name)
        if not os.path.isfile(path):
            findings.problem(name, "there is no such launcher in the folder; " + hint)
            return None
        image, why = read_image(path)
        if not is_launcher(image):
            findings.problem(name, "is not the launcher (%s); %s" % (
                why or "not a GUI program importing only KERNEL32 and SHELL32", hint))
            return None
        return name
    candidates = sorted(name for name in os.listdir(folder) if name.lower().endswith(".exe") and
                        os.path.isfile(os.path.join(folder, name)) and
                        is_launcher(read_image(os.path.join(folder, name))[0]))
    if not candidates:
        findings.problem(".", "no launcher: no .exe here is a GUI program importing only KERNEL32 and SHELL32; "
                         "copy the launcher (dist/NAME.exe of scripts/build) into the folder")
        return None
    if len(candidates) > 1:
        findings.problem(".", "%d programs could be the launcher: %s; name the one with --launcher" % (
            len(candidates), ", ".join(candidates)))
        return None
    return candidates[0]


def entry_named(folder, name):
    """The name as the folder spells it, in any letter case, as Windows finds
    files; None when there is none."""
    try:
        return next((entry for entry in os.listdir(folder) if entry.lower() == name.lower()), None)
    except OSError:
        return None


def check_interpreter(folder, launcher, findings):
    """The interpreter's image when it can run at all; else None."""
    present = entry_named(folder, INTERPRETER)
    path = os.path.join(folder, present or INTERPRETER)
    if present is None:
        findings.problem(INTERPRETER, "not found beside %s; put the Python interpreter (python.exe with its DLLs "
                         "and standard library) in the folder" % launcher)
        return None
    if not os.path.isfile(path):
        findings.problem(INTERPRETER, "is a folder, not the interpreter; put the interpreter's python.exe there")
        return None
    image, why = read_image(path)
    if image is None:
        findings.problem(INTERPRETER, "%s; put the interpreter's real python.exe there" % why)
        return None
    if image.machine_name == "ARM64":
        findings.warning(INTERPRETER, "is built for ARM64: it runs only on ARM64 Windows; ship an x86-64 "
                         "interpreter to run everywhere")
    elif image.machine_name != "x86-64":
        findings.problem(INTERPRETER, "is built for %s, not x86-64; ship an x86-64 (amd64) interpreter" %
                         image.machine_name)
        return None
    if image.subsystem == SUBSYSTEM_GUI:
        findings.warning(INTERPRETER, "is a GUI program (such as a renamed pythonw.exe): the application then has "
                         "no standard streams; ship the console python.exe")
    elif image.subsystem != SUBSYSTEM_CONSOLE:
        findings.problem(INTERPRETER, "is of subsystem %d, not a console program; ship the interpreter's python.exe"
                         % image.subsystem)
        return None
    return image


def check_dlls(folder, interpreter, findings):
    """The Python DLL's name when the interpreter imports one; says which of
    the DLLs shipped with Python are missing beside it."""
    python_dll = None
    needed = [(name, INTERPRETER) for name in interpreter.imports()]
    seen = set()
    while needed:
        name, importer = needed.pop(0)
        if name.lower() in seen or not (PYTHON_DLL.match(name) or RUNTIME_DLL.match(name)):
            continue
        seen.add(name.lower())
        present = entry_named(folder, name)
        if PYTHON_DLL.match(name):
            python_dll = present or name
        if present is None:
            if PYTHON_DLL.match(name):
                findings.problem(name, "%s needs it and it is not beside it; copy it from the same Python "
                                 "distribution as python.exe" % importer)
            else:
                findings.warning(name, "%s needs it and it is not beside it: the application starts only where the "
                                 "Visual C++ Redistributable is installed; copy it from the Python distribution" %
                                 importer)
            continue
        dll, _ = read_image(os.path.join(folder, present))
        if dll is not None:
            needed += [(imported, present) for imported in dll.imports()]
    return python_dll


def pth_file(folder, python_dll):
    """The ._pth file the interpreter will read, if any: the one named after
    its DLL, else python._pth."""
    names = ([os.path.splitext(python_dll)[0] + "._pth"] if python_dll else []) + ["python._pth"]
    for name in names:
        present = entry_named(folder, name)
        if present and os.path.isfile(os.path.join(folder, present)):
            return present
    return None


def pth_entries(folder, name):
    """The entries of a ._pth file: its lines but for comments, blanks and
    import lines."""
    with open(os.path.join(folder, name), encoding="utf-8-sig", errors="replace") as file:
        lines = [line.strip() for line in file.read().splitlines()]
    return [line for line in lines if line and not line.startswith("#") and not line.startswith("import ")]


class Place:
    """A folder of the search path: on disk, or inside a zip archive."""

    def __init__(self, disk=None, archive=None, inside=""):
        self.disk, self.archive, self.inside = disk, archive, inside

    def child(self, name):
        if self.disk is not None:
            return Place(disk=os.path.join(self.disk, name))
        return Place(archive=self.archive, inside=self.inside + name + "/")

    def names(self):
        if self.disk is not None:
            try:
                return set(os.listdir(self.disk))
            except OSError:
                return set()
        found = set()
        for entry in self.archive.namelist():
            if entry.startswith(self.inside) and len(entry) > len(self.inside):
                found.add(entry[len(self.inside):].split("/", 1)[0])
        return found

    def shown(self, folder, name):
        """The path of a file in this place, relative to DIR, with slashes."""
        if self.disk is not None:
            return os.path.relpath(os.path.join(self.disk, name), folder).replace(os.sep, "/")
        archive = os.path.relpath(self.archive.filename, folder).replace(os.sep, "/")
        return "%s/%s%s" % (archive, self.inside, name)

    def is_folder(self, name):
        if self.disk is not None:
            return os.path.isdir(os.path.join(self.disk, name))
        prefix = self.inside + name + "/"
        return any(entry.startswith(prefix) for entry in self.archive.namelist())

    def read(self, name):
        if self.disk is not None:
            with open(os.path.join(self.disk, name), "rb") as file:
                return file.read()
        return self.archive.read(self.inside + name)


def module_in(place, name):
    """How a module or package `name` is found in one folder: ("package",
    place), ("namespace", place), ("module", file name) or None; in the
    order of Python's path finder: a package, then an extension module, a
    source file, a sourceless .pyc; a folder without __init__ only as a
    namespace portion."""
    names = place.names()
    if name in names and place.is_folder(name):
        inner = place.child(name).names()
        if any(entry in inner for entry in ("__init__.py", "__init__.pyc")) or any(
                entry.startswith("__init__.") and entry.endswith(".pyd") for entry in inner):
            return "package", place.child(name)
    # Extension modules and .pyw files are not imported from zip archives.
    extensions = sorted(entry for entry in names if entry.startswith(name + ".") and entry.endswith(".pyd") and
                        entry.count(".") in (1, 2)) if place.disk is not None else []
    if extensions:
        return "module", extensions[0]
    for suffix in (".py", ".pyw", ".pyc") if place.disk is not None else (".py", ".pyc"):
        if name + suffix in names:
            return "module", name + suffix
    if name in names and place.is_folder(name):
        return "namespace", place.child(name)
    return None


def locate(places, name):
    """Python's resolution of `name` over a search path: a package or module
    found first wins; namespace portions count only when nothing else is.
    ("package", [place], where), ("namespace", [places], None), ("module",
    file, where) or None, `where` being the place it was found in."""
    portions = []
    for place in places:
        found = module_in(place, name)
        if found is None:
            continue
        kind, what = found
        if kind == "namespace":
            portions.append(what)
        else:
            return kind, [what] if kind == "package" else what, place
    return ("namespace", portions, None) if portions else None


def resolve(places, name):
    """locate() without the place: ("package", [place]), ("namespace",
    [places]), ("module", file) or None."""
    found = locate(places, name)
    return found[:2] if found else None


def only_cached(places, name, folder):
    """A compiled file of `name` under __pycache__ of one of the places, as
    its path relative to DIR."""
    for place in places:
        cache = place.child("__pycache__")
        for entry in sorted(cache.names()):
            if entry.startswith(name + ".") and entry.endswith(".pyc"):
                return cache.shown(folder, entry)
    return None


def module_problem(places, folder):
    """What keeps -m from finding Apps.Velmarode.main over the search path,
    as (file, text), or None when it is found."""
    search = places
    for depth, name in enumerate(MODULE):
        found = resolve(search, name)
        last = depth == len(MODULE) - 1
        shown = "/".join(MODULE[:depth + 1])
        if found is None:
            cached = only_cached(search, name, folder) if last else None
            if cached:
                return (cached,
                        "a compiled file only under __pycache__ cannot be imported without its source; ship "
                        "%s.py, or the .pyc itself as %s.pyc beside where %s.py would be" % (name, name, name))
            return shown, None
        kind, what = found
        if kind == "module":
            if last:
                return None
            return shown, "is a module, not a package, so %s cannot be in it; make it a folder" % ".".join(MODULE)
        if last:  # a package: -m runs its __main__
            if resolve(what, "__main__") is None:
                return (shown + "/", "is a package without a __main__ module, which -m cannot run; add "
                        "%s/__main__.py, or ship main.py instead" % shown)
            return None
        search = what


def pth_places(folder, pth):
    """The search path that a ._pth file sets, as Places, and the archives
    opened for them (for the caller to close)."""
    # A ._pth file replaces the search path with its entries, relative to
    # it, and the current directory is no longer searched.
    places, archives = [], []
    for entry in pth_entries(folder, pth):
        path = os.path.normpath(os.path.join(folder, entry.replace("\\", os.sep)))
        if os.path.isdir(path):
            places.append(Place(disk=path))
        elif os.path.isfile(path) and zipfile.is_zipfile(path):
            archives.append(zipfile.ZipFile(path))
            places.append(Place(archive=archives[-1]))
    return places, archives


def check_module_search(folder, python_dll, findings):
    pth = pth_file(folder, python_dll)
    archives = []
    if pth is None:
        # -m puts the current directory (the launcher's folder) first; the
        # interpreter's own site-packages comes after its standard library.
        places = [Place(disk=folder)]
        site_packages = os.path.join(folder, "Lib", "site-packages")
        if os.path.isdir(site_packages):
            places.append(Place(disk=site_packages))
        where = "in the folder" + (" or in Lib/site-packages" if len(places) > 1 else "")
    else:
        places, archives = pth_places(folder, pth)
        where = "in the entries of %s" % pth
    try:
        problem = module_problem(places, folder)
        if problem is None:
            check_sourceless(folder, places, python_dll, findings)
    finally:
        for archive in archives:
            archive.close()
    if problem is None:
        return
    where_file, text = problem
    listed = any(place.disk is not None and os.path.samefile(place.disk, folder) for place in places)
    if text is None and pth is not None and not listed:
        findings.problem(pth, "it does not list the launcher's folder, so %s beside the launcher is not searched; "
                         "add a line . to it" % ".".join(MODULE))
    elif text is None:
        findings.problem(where_file, "the module %s is not found %s; put the folder Apps, holding Velmarode/main.py, "
                         "beside the launcher" % (".".join(MODULE), where))
    else:
        findings.problem(where_file, text)


def report_names(paths, findings):
    """A problem for each name among the paths (relative to DIR) that Windows
    cannot hold."""
    for path, reason in windows_names.tree_faults(paths):
        findings.problem(path, reason)


def check_long_paths(folder, findings):
    """One warning for all paths past MAX_PATH: measured whole on Windows,
    elsewhere from DIR (the folder's own place is not yet known)."""
    longest, longest_length, count = "", 0, 0
    for root, folders, files in os.walk(folder):
        for name in folders + files:
            path = os.path.join(root, name)
            relative = os.path.relpath(path, folder).replace(os.sep, "/")
            length = len(os.path.abspath(path)) if os.name == "nt" else len(relative)
            if length > MAX_PATH:
                count += 1
                if length > longest_length:
                    longest, longest_length = relative, length
    if count:
        findings.warning(longest, "%d path%s here %s longer than %d characters, this one %d: many Windows programs, "
                         "Python's among them without long paths enabled, cannot open such files; shorten the names"
                         % (count, "s" if count > 1 else "", "are" if count > 1 else "is", MAX_PATH, longest_length))


def sourceless_imports(places):
    """The sourceless .pyc files that -m imports on its way to the main
    module (the packages' __init__, the module or its package's __main__),
    as (place, file name)."""
    files = []
    search = places
    for name in MODULE + ("__main__",):
        found = locate(search, name)
        if found is None:
            break
        kind, what, place = found
        if kind == "module":
            files.append((place, what))
            break
        if kind == "package":
            init = locate(what, "__init__")
            if init is not None and init[0] == "module":
                files.append((init[2], init[1]))
        search = what
    return [(place, name) for place, name in files if name.endswith(".pyc")]


def check_sourceless(folder, places, python_dll, findings):
    """A sourceless .pyc on the way to the main module must carry the
    interpreter's magic number."""
    version = interpreter_version.interpreter_version(folder, python_dll)
    if version is None:
        return
    for place, name in sourceless_imports(places):
        text = pyc_magic.magic_problem(place.read(name), version.major, version.minor, version.dll)
        if text:
            findings.problem(place.shown(folder, name), text)


def pth_imports_site(folder, pth):
    """Whether a ._pth file has the line import site: the interpreter then
    imports site, which adds the folder and Lib\\site-packages to the path
    and reads the .pth files there."""
    with open(os.path.join(folder, pth), encoding="utf-8-sig", errors="replace") as file:
        return any(line.strip() == "import site" for line in file.read().splitlines())


def search_folders(folder, pth):
    """The folders on disk of the search path once the application runs."""
    if pth is None:
        candidates = [os.path.join(folder, *name) for name in ((), ("DLLs",), ("Lib",), ("Lib", "site-packages"))]
    else:
        candidates = [os.path.normpath(os.path.join(folder, entry.replace("\\", os.sep)))
                      for entry in pth_entries(folder, pth)]
        if pth_imports_site(folder, pth):
            candidates += [folder, os.path.join(folder, "Lib", "site-packages")]
    folders, seen = [], set()
    for candidate in candidates:
        if os.path.isdir(candidate) and os.path.realpath(candidate) not in seen:
            seen.add(os.path.realpath(candidate))
            folders.append(candidate)
    return folders


def check_standard_library(folder, dll, pth, findings):
    """The interpreter imports the package encodings at start-up, before -m
    adds the current directory and before site runs: without it, it stops
    with "Fatal Python error" before any application code."""
    archives = []
    if pth is not None:
        places, archives = pth_places(folder, pth)
        where = "no entry of %s" % pth
    else:
        # Without a ._pth the path starts with pythonXY.zip beside the DLL,
        # then the Lib folder.
        zip_name = re.compile(re.escape(os.path.splitext(dll)[0]) + r"\.zip$" if dll else r"^python3\d*\.zip$",
                              re.IGNORECASE)
        for name in sorted(os.listdir(folder)):
            path = os.path.join(folder, name)
            if zip_name.match(name) and os.path.isfile(path) and zipfile.is_zipfile(path):
                archives.append(zipfile.ZipFile(path))
        places = [Place(archive=archive) for archive in archives] + [Place(disk=os.path.join(folder, "Lib"))]
        where = "neither %s nor Lib/" % (os.path.splitext(dll)[0] + ".zip" if dll else "python3XX.zip")
    try:
        found = locate(places, "encodings")
    finally:
        for archive in archives:
            archive.close()
    if found is not None and found[0] == "package":
        return
    findings.problem(pth or "Lib", "the standard library is missing: %s holds the package encodings, so the "
                     "interpreter stops at start-up (\"Fatal Python error\") before any application code; ship the "
                     "standard library of the same Python distribution (its pythonXY.zip%s)" % (
                         where, ", listed in %s" % pth if pth else ", or its Lib folder"))


def check_what_python_loads(folder, interpreter, python_dll, findings):
    """What the interpreter loads at start-up and at import: the standard
    library, the extension modules and the installed distributions."""
    dll = interpreter_version.python_dll(folder, interpreter.imports())
    version = interpreter_version.interpreter_version(folder, dll)
    pth = pth_file(folder, python_dll)
    check_standard_library(folder, dll, pth, findings)
    folders = search_folders(folder, pth)
    extension_check.check_extensions(folder, folders, version, interpreter.machine_name, findings)
    distribution_check.check_distributions(folder, folders, version, findings)


def check(folder, launcher_name=None, hint=NAME_THE_LAUNCHER):
    findings = Findings()
    launcher = find_launcher(folder, launcher_name, findings, hint)
    interpreter = check_interpreter(folder, launcher or "the launcher", findings)
    python_dll = check_dlls(folder, interpreter, findings) if interpreter else None
    check_module_search(folder, python_dll, findings)
    if interpreter:
        check_what_python_loads(folder, interpreter, python_dll, findings)
    report_names(windows_names.folder_paths(folder), findings)
    check_long_paths(folder, findings)
    return launcher, findings


def run_launcher(folder, launcher):
    """Starts the launcher in the folder and says how it ended."""
    path = os.path.join(os.path.abspath(folder), launcher)
    prefix = None
    if os.name == "nt":
        command, environment = [path], None
    else:
        wine = shutil.which("wine")
        if wine is None:
            return 1, "run: Wine is not installed, so the launcher cannot be started here (Debian package wine)"
        environment = dict(os.environ, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=", LC_ALL="C.UTF-8")
        if "WINEPREFIX" not in environment:
            prefix = tempfile.mkdtemp(prefix="check-bundle-wine-")
            environment["WINEPREFIX"] = prefix
        command = [wine, path]
        # Wine creates or updates its prefix when it first starts in it, and
        # says so on standard error: made ready first, those lines are not
        # taken for the application's.
        subprocess.run([wine, "wineboot", "--init"], env=environment, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        result = subprocess.run(command, cwd=folder, env=environment, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    finally:
        if prefix:
            subprocess.run(["wineserver", "-k"], env=environment, stderr=subprocess.DEVNULL)
            subprocess.run(["wineserver", "-w"], env=environment, stderr=subprocess.DEVNULL)
            shutil.rmtree(prefix, ignore_errors=True)
    said = [line.strip() for line in result.stderr.decode("utf-8", "replace").splitlines() if line.strip()]
    status = result.returncode & 0xFFFFFFFF
    note = " (Wine passes on its low 8 bits)" if os.name != "nt" else ""
    failures = [line for line in said if line.startswith("Failed to ")]
    if failures:
        return 1, "run: %s printed \"%s\" and ended with status %d%s" % (launcher, failures[-1], status, note)
    if status != 0:
        last = "; its standard error ended: %s" % said[-1] if said else ""
        return 1, "run: %s ended with status %d%s%s" % (launcher, status, note, last)
    return 0, "run: %s ended with status 0" % launcher


def main(arguments):
    parser = OneLineParser(prog="check-bundle", description=__doc__.split("\n\n")[0],
                           epilog=__doc__.split("\n\n")[1])
    parser.add_argument("folder", metavar="DIR", help="the folder to check, as it will be shipped")
    parser.add_argument("--launcher", metavar="NAME",
                        help="the launcher's file name in DIR (default: the one .exe there that is a GUI program "
                             "importing only KERNEL32 and SHELL32)")
    parser.add_argument("--run", action="store_true",
                        help="once the checks pass, starts the launcher in DIR with its standard error captured "
                             "(under Wine when not on Windows: in WINEPREFIX when set, else in a prefix of its own "
                             "that is removed after, made ready first so that Wine's own messages are not taken for the "
                             "application's) and prints its failure line or exit status")
    options = parser.parse_args(arguments)
    folder, launcher_name, run = options.folder, options.launcher, options.run
    if not os.path.isdir(folder):
        parser.error("%s is not a folder" % folder)

    status = verdict(folder, launcher_name)
    if status != 0 or not run:
        return status
    launcher = find_launcher(folder, launcher_name, Findings())
    status, line = run_launcher(folder, launcher)
    print(line)
    return status


def verdict(folder, launcher_name, hint=NAME_THE_LAUNCHER):
    """Prints the findings and the verdict; 0 when the application will start."""
    launcher, findings = check(folder, launcher_name, hint)
    for line in findings.lines:
        print(line)
    warnings = " (%d warning%s)" % (findings.warnings, "s" if findings.warnings > 1 else "") if findings.warnings else ""
    if findings.problems:
        print("check-bundle: %s will not start the application: %d problem%s%s" % (
            launcher or folder, findings.problems, "s" if findings.problems > 1 else "", warnings))
        return 1
    print("check-bundle: %s will start the application%s" % (launcher, warnings))
    return 0
