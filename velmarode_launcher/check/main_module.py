"""Whether -m finds the application's main module, Apps.Velmarode.main, on
the search path the interpreter starts with, and whether the sourceless
.pyc files it imports on the way carry the interpreter's magic number."""
import os

from . import pyc_magic
from .search_path import Place, locate, pth_places, resolve

MODULE = ("Apps", "Velmarode", "main")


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


def check_module_search(folder, pth, version, findings):
    """A problem when -m will not find the main module over the search path
    that the ._pth file `pth` (None: none) sets, or when a sourceless .pyc on
    the way does not fit the interpreter's Version `version` (None: not
    known)."""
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
            check_sourceless(folder, places, version, findings)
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


def check_sourceless(folder, places, version, findings):
    """A sourceless .pyc on the way to the main module must carry the
    interpreter's magic number."""
    if version is None:
        return
    for place, name in sourceless_imports(places):
        text = pyc_magic.magic_problem(place.read(name), version.major, version.minor, version.dll)
        if text:
            findings.problem(place.shown(folder, name), text)

