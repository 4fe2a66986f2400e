"""Which modules are the application's own, and what Python refuses on the
way to a module: over the search path of the shipped folder, a module is
the application's when it lies outside the interpreter's standard library
and site-packages; a sourceless .pyc that does not carry the interpreter's
magic number stops the import."""
import os
import zipfile
import zlib

from ..bounded_files import Unreadable
from . import pyc_magic
from .search_path import locate, module_in
from .tkinter_parts import NEEDS_TKINTER


def own_module_finder(folder, places, built_in=lambda name: False):
    """An own_module() for application_imports() over the search path
    `places` of the shipped folder: a module is the application's own when
    the interpreter finds it on disk outside the standard library and
    site-packages (Lib and DLLs below the folder), and is not tkinter's,
    which the bundle adds at the folder's top for the interpreter, nor one
    that `built_in(name)` says the interpreter holds in itself (a built-in
    or frozen module, which it takes before any file of that name)."""
    outside = [os.path.join(os.path.realpath(folder), name) for name in ("Lib", "DLLs")]
    own_folders = {}  # {a search path folder: whether it is the application's}, judged once each

    def is_own(place):
        if place is None or place.disk is None:
            return False
        if place.disk not in own_folders:
            path = os.path.realpath(place.disk)
            own_folders[place.disk] = not any(path == each or path.startswith(each + os.sep) for each in outside)
        return own_folders[place.disk]

    def own_module(dotted):
        search = places
        parts = dotted.split(".")
        if parts[0] in NEEDS_TKINTER or any(built_in(".".join(parts[:depth])) for depth in range(1, len(parts) + 1)):
            return None
        for depth, name in enumerate(parts):
            found = locate(search, name)
            if found is None:
                return None
            kind, what, where = found
            last = depth == len(parts) - 1
            if kind == "module":
                if not last or not is_own(where) or not what.endswith((".py", ".pyw")):
                    return None
                return os.path.join(where.disk, what), False
            if not any(is_own(portion) for portion in what):
                return None
            if last:
                init = module_in(what[0], "__init__") if kind == "package" else None
                source = init[1] if init and init[0] == "module" else None
                return (os.path.join(what[0].disk, source) if source else None), True
            search = what
        return None
    return own_module


def sourceless_refusal(places, dotted, version, folder):
    """What Python stops with when it imports `dotted` over the search path
    `places` and a sourceless .pyc it runs on the way (the module, or a
    package's __init__.pyc) does not carry the magic number of the
    interpreter's Version `version` (None: not known), as the words after
    "imports NAME, "; None when none is refused."""
    if version is None:
        return None
    search = places
    for name in dotted.split("."):
        found = locate(search, name)
        if found is None:
            return None
        kind, what, where = found
        files = [(where, what)] if kind == "module" else []
        if kind == "package":
            init = locate(what, "__init__")
            files += [(init[2], init[1])] if init and init[0] == "module" else []
        for place, file in files:
            if not file.endswith(".pyc"):
                continue
            try:
                data = place.read(file)
            except (Unreadable, zipfile.BadZipFile, zlib.error, OSError):
                continue  # the check of the folder's files names it
            text = pyc_magic.magic_problem(data, version.major, version.minor, version.dll)
            if text:
                return "and Python stops there: %s %s" % (place.shown(folder, file), text)
        if kind == "module":
            return None
        search = what
    return None
