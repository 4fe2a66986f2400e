"""What the check says of tkinter's parts, for an application that imports
tkinter: the package tkinter and the extension module _tkinter where the
interpreter looks for modules, the Tcl and Tk DLLs that _tkinter.pyd imports
where Windows' loader looks for them (beside it, or beside python.exe), and
the Tcl and Tk libraries' start-up scripts in tcl beside python.exe, where
_tkinter points Tcl (<prefix>\\tcl\\tclX.Y), or, from Tcl/Tk 9 on, in the
zip archive appended to the library's DLL (Tcl's zipfs). Each missing part
is a finding naming it and what the user would see: a problem when the
application imports tkinter at the top level of a module that runs, else a
warning."""
import os
import re
import zipfile

from ..pe_file import imported_dlls
from .names import entry_named
from .search_path import locate, runtime_places

# The modules whose import needs tkinter's parts; idlelib and turtledemo,
# which need them too, are not added with them.
NEEDS_TKINTER = ("tkinter", "_tkinter", "turtle")
LEFT_OUT = ("idlelib", "turtledemo")
# The Tcl and Tk DLLs of _tkinter's import table: tcl86t.dll, tk86t.dll
# (t: built with threads), their major and minor version in the name; from
# Tcl/Tk 9 on, tcl90.dll and tcl9tk90.dll (Tk built for Tcl 9).
TCL_TK_DLL = re.compile(r"^(?:tcl\d)?(tcl|tk)(\d)(\d+)t?\.dll$", re.IGNORECASE)
# Without _tkinter.pyd to read them from: the names of Tcl/Tk 8.6.
DEFAULT_DLLS = {"tcl": "tcl86t.dll", "tk": "tk86t.dll"}
# The start-up script that each library must hold, below tcl.
LIBRARY_SCRIPTS = {"tcl": "init.tcl", "tk": "tk.tcl"}


def how_to_add(version):
    """How to add tkinter's parts, for the folder's Python "X.Y" (or None)."""
    return ("add tkinter's parts from the release's full runtime (scripts/bundle --tkinter X.Y.Z, or tkinter = true "
            "with python = \"X.Y.Z\" in [tool.velmarode-launcher] of pyproject.toml), or from a Windows installation "
            "of Python %s (x64) or the Tcl/Tk component .msi of its installer: scripts/bundle --tkinter SRC, or "
            "tkinter = \"PATH\"" % (version or "X.Y"))


def tkinter_fix(module, version):
    """The fix of a finding that the folder's Python "X.Y" (or None) does not
    find `module`, one of NEEDS_TKINTER or LEFT_OUT."""
    if module in LEFT_OUT:
        return ("the embeddable distribution has no %s, nor does --tkinter add it: ship Lib\\%s of a Windows "
                "installation of Python %s in the folder, and %s" % (module, module, version or "X.Y",
                                                                   how_to_add(version)))
    return "the embeddable distribution has no tkinter: " + how_to_add(version)


def check_tkinter(interpreter, records, findings):
    """Judges tkinter's parts in the folder of `interpreter` (a
    ShippedInterpreter) when the application, by its [Import] `records`,
    imports a module that needs them and the interpreter finds it (one it
    does not find is the import's own finding). Gives whether it judged
    them, so that _tkinter's DLLs are not judged twice."""
    imported = [record for record in records if record.found and record.module.split(".")[0] in NEEDS_TKINTER]
    if not imported:
        return False
    said = findings.problem if any(record.guard is None for record in imported) else findings.warning
    version = interpreter.version.dotted if interpreter.version else None
    places, archives = runtime_places(interpreter)
    try:
        check_tkinter_parts(interpreter.folder, lambda name: module_path(places, name),
                            lambda where, text: said(where, text + "; " + how_to_add(version)))
    finally:
        for archive in archives:
            archive.close()
    return True


def module_path(places, name):
    """The file or package folder (or the archive holding it) that the
    interpreter imports for the top-level module `name`, or None."""
    found = locate(places, name)
    if found is None or found[0] == "namespace":
        return None
    kind, what, where = found
    if kind == "package":
        return what[0].disk or where.archive.filename
    return os.path.join(where.disk, what) if where.disk else where.archive.filename


def check_tkinter_parts(folder, find_module, problem):
    """Says through problem(file, text) each part of tkinter that the
    interpreter in `folder` would miss, and what the user would see (the
    text says no fix). find_module(name) gives the path of
    the file or package folder that the interpreter imports for a top-level
    module name, or None. Gives the number of problems said."""
    said = 0
    if find_module("tkinter") is None:
        problem("tkinter", "the package tkinter is not in the folder, so the application stops at import tkinter "
                "(ModuleNotFoundError: No module named 'tkinter')")
        said += 1
    extension = find_module("_tkinter")
    dlls = dict(DEFAULT_DLLS)
    if extension is None:
        problem("_tkinter.pyd", "is not in the folder, so import tkinter fails (ModuleNotFoundError: No module "
                "named '_tkinter')")
        said += 1
    else:
        imported = imported_dlls(extension)
        dlls.update((match.group(1).lower(), name) for name, match in (
            (name, TCL_TK_DLL.match(name)) for name in imported) if match)
        beside = os.path.dirname(extension)
        for library in sorted(DEFAULT_DLLS):
            name = dlls[library]
            if name in imported and not any(entry_named(place, name) for place in (beside, folder)):
                problem(name, "%s imports it, and it is neither beside it nor beside python.exe, so import tkinter "
                        "fails (ImportError: DLL load failed while importing _tkinter)" % (
                            os.path.relpath(extension, folder).replace(os.sep, "/")))
                said += 1
    dll_places = ([os.path.dirname(extension)] if extension else []) + [folder]
    for library, script in sorted(LIBRARY_SCRIPTS.items()):
        parts = ["tcl", library_folder(dlls[library]), script]
        if not holds_script(folder, parts, dll_places, dlls[library]):
            problem("/".join(parts), "is missing, so Tk cannot start: tkinter.Tk() fails with \"Can't find a usable "
                    "%s\"" % script)
            said += 1
    return said


def holds_script(folder, parts, dll_folders, dll):
    """Whether a library's start-up script is there: the file `parts` below
    `folder`, or a member of that name at any depth in the zip appended to
    the library's DLL `dll`, the first of `dll_folders` that holds it."""
    path = found_path(folder, parts)
    if path is not None and os.path.isfile(path):
        return True
    dll_path = next((os.path.join(place, entry_named(place, dll)) for place in dll_folders if entry_named(place, dll)),
                    None)
    return dll_path is not None and script_in_dll(dll_path, parts[-1])


def script_in_dll(path, script):
    """Whether the zip archive appended to the DLL at `path` holds `script`
    (init.tcl, tk.tcl) at any depth, as Tcl 9's zipfs mounts it."""
    try:
        if not zipfile.is_zipfile(path):
            return False
        with zipfile.ZipFile(path) as archive:
            return any(name.rstrip("/").rsplit("/", 1)[-1].lower() == script and not name.endswith("/")
                       for name in archive.namelist())
    except (zipfile.BadZipFile, OSError, ValueError):
        return False


def library_folder(dll):
    """The library folder below tcl of a Tcl or Tk DLL: tcl8.6 for tcl86t.dll."""
    match = TCL_TK_DLL.match(dll)
    return "%s%s.%s" % (match.group(1).lower(), match.group(2), match.group(3))


def found_path(folder, parts):
    """The path of folder/parts[0]/parts[1]/..., each name matched in any
    letter case as Windows matches it; None when one is not there."""
    for part in parts:
        present = entry_named(folder, part)
        if present is None:
            return None
        folder = os.path.join(folder, present)
    return folder
