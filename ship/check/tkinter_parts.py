"""What the check says of tkinter's parts, for an application that imports
tkinter: the package tkinter and the extension module _tkinter where the
interpreter looks for modules, the Tcl and Tk DLLs that _tkinter.pyd imports
where Windows' loader looks for them (beside it, or beside python.exe), and
the Tcl and Tk libraries' start-up scripts in tcl beside python.exe, where
_tkinter points Tcl (<prefix>\\tcl\\tclX.Y). Each missing part is a problem
naming it and what the user would see."""
import os
import re

from ..pe_file import NotAnImage, PeFile
from .names import entry_named

# How to add the parts, for every finding that tkinter is missing.
HOW_TO_ADD = ("add tkinter's parts from a Windows installation of the same Python version, or the Tcl/Tk component "
              ".msi of its installer: scripts/bundle --tkinter SRC, or tkinter = \"PATH\" in "
              "[tool.velmarode-launcher] of pyproject.toml")
# The Tcl and Tk DLLs of _tkinter's import table: tcl86t.dll, tk86t.dll
# (t: built with threads), their major and minor version in the name.
TCL_TK_DLL = re.compile(r"^(tcl|tk)(\d)(\d+)t?\.dll$", re.IGNORECASE)
# Without _tkinter.pyd to read them from: the names of Tcl/Tk 8.6.
DEFAULT_DLLS = {"tcl": "tcl86t.dll", "tk": "tk86t.dll"}
# The start-up script that each library must hold, below tcl.
LIBRARY_SCRIPTS = {"tcl": "init.tcl", "tk": "tk.tcl"}


def check_tkinter_parts(folder, find_module, problem):
    """Says through problem(file, text) each part of tkinter that the
    interpreter in `folder` would miss. find_module(name) gives the path of
    the file or package folder that the interpreter imports for a top-level
    module name, or None. Gives the number of problems said."""
    said = 0
    if find_module("tkinter") is None:
        problem("tkinter", "the package tkinter is not in the folder, so the application stops at import tkinter "
                "(ModuleNotFoundError: No module named 'tkinter'); " + HOW_TO_ADD)
        said += 1
    extension = find_module("_tkinter")
    dlls = dict(DEFAULT_DLLS)
    if extension is None:
        problem("_tkinter.pyd", "is not in the folder, so import tkinter fails (ModuleNotFoundError: No module "
                "named '_tkinter'); " + HOW_TO_ADD)
        said += 1
    else:
        imported = imports_of(extension)
        dlls.update((match.group(1).lower(), name) for name, match in (
            (name, TCL_TK_DLL.match(name)) for name in imported) if match)
        beside = os.path.dirname(extension)
        for library in sorted(DEFAULT_DLLS):
            name = dlls[library]
            if name in imported and not any(entry_named(place, name) for place in (beside, folder)):
                problem(name, "%s imports it, and it is neither beside it nor beside python.exe, so import tkinter "
                        "fails (ImportError: DLL load failed while importing _tkinter); %s" % (
                            os.path.relpath(extension, folder).replace(os.sep, "/"), HOW_TO_ADD))
                said += 1
    for library, script in sorted(LIBRARY_SCRIPTS.items()):
        parts = ["tcl", library_folder(dlls[library]), script]
        path = found_path(folder, parts)
        if path is None or not os.path.isfile(path):
            problem("/".join(parts), "is missing, so Tk cannot start: tkinter.Tk() fails with \"Can't find a usable "
                    "%s\"; %s" % (script, HOW_TO_ADD))
            said += 1
    return said


def imports_of(path):
    """The DLLs an extension module imports; none when it cannot be read."""
    try:
        with open(path, "rb") as file:
            return PeFile(file.read()).imports()
    except (OSError, NotAnImage):
        return []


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
