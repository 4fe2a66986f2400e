"""The interpreter's search path as the check models it, and what Python's
path finder finds on it: a Place is a folder on disk or inside a zip
archive; module_in, locate and resolve find a module or package by name as
the interpreter would, and finds() answers whether the shipped interpreter
will import a module, such as "yaml" or "email.mime.text"."""
import collections
import os
import zipfile

from ..bounded_files import IMAGE_BOUND, TEXT_BOUND, Unreadable, read_file
from ..no_links import is_link, reached_without_links
from . import pth_file


class Listing:
    """What the folders of one search path hold, each folder on disk and
    each archive read once however many lookups ask: a check of an
    application of many modules looks each one up in every folder. For a
    folder: its names (a link is not one), those of them that are folders,
    and its extension modules by the module name they are for."""

    def __init__(self):
        self.disk, self.archives = {}, {}

    def of_disk(self, path):
        if path not in self.disk:
            self.disk[path] = self.list_disk(path)
        return self.disk[path]

    @staticmethod
    def list_disk(path):
        names, folders = set(), set()
        if not is_link(path):
            try:
                with os.scandir(path) as entries:
                    for entry in entries:
                        if entry_is_link(entry):
                            continue
                        names.add(entry.name)
                        if entry.is_dir(follow_symlinks=False):
                            folders.add(entry.name)
            except OSError:
                pass
        return names, folders, extensions_by_module(names)

    def of_archive(self, archive, inside):
        if id(archive) not in self.archives:
            listed = collections.defaultdict(lambda: (set(), set()))
            for entry in archive.namelist():
                parts = entry.split("/")
                for depth in range(len(parts)):
                    if not parts[depth]:
                        break
                    names, folders = listed["".join(part + "/" for part in parts[:depth])]
                    names.add(parts[depth])
                    if depth < len(parts) - 1:
                        folders.add(parts[depth])
            self.archives[id(archive)] = (archive, dict(listed))
        names, folders = self.archives[id(archive)][1].get(inside, (set(), set()))
        return names, folders, {}


def entry_is_link(entry):
    """is_link() of an os.scandir entry, from what the listing says."""
    junction = getattr(entry, "is_junction", None)  # Python 3.12 and newer
    return entry.is_symlink() or bool(junction and junction())


def extensions_by_module(names):
    """{module name: [its .pyd files, sorted]} of a folder's names: NAME.pyd
    and NAME.TAG.pyd."""
    found = collections.defaultdict(list)
    for entry in names:
        if entry.endswith(".pyd") and entry.count(".") in (1, 2):
            found[entry.split(".")[0]].append(entry)
    return {name: sorted(entries) for name, entries in found.items()}


class Place:
    """A folder of the search path: on disk, or inside a zip archive. On
    disk, a link is not one of its names: the check follows none. The places
    of one search path share one Listing (`listing`), so that each folder is
    listed once."""

    def __init__(self, disk=None, archive=None, inside="", listing=None):
        self.disk, self.archive, self.inside = disk, archive, inside
        self.listing = listing if listing is not None else Listing()

    def child(self, name):
        if self.disk is not None:
            return Place(disk=os.path.join(self.disk, name), listing=self.listing)
        return Place(archive=self.archive, inside=self.inside + name + "/", listing=self.listing)

    def listed(self):
        """(its names, those that are folders, {module: [.pyd files]})."""
        if self.disk is not None:
            return self.listing.of_disk(self.disk)
        return self.listing.of_archive(self.archive, self.inside)

    def names(self):
        return self.listed()[0]

    def extensions(self, name):
        """The extension modules in it for the module `name`, sorted."""
        return self.listed()[2].get(name, [])

    def shown(self, folder, name):
        """The path of a file in this place, relative to DIR, with slashes."""
        if self.disk is not None:
            return os.path.relpath(os.path.join(self.disk, name), folder).replace(os.sep, "/")
        archive = os.path.relpath(self.archive.filename, folder).replace(os.sep, "/")
        return "%s/%s%s" % (archive, self.inside, name)

    def is_folder(self, name):
        return name in self.listed()[1]

    def read(self, name):
        if self.disk is not None:
            return read_file(os.path.join(self.disk, name), IMAGE_BOUND, "the file")
        return self.archive.read(self.inside + name)


def module_in(place, name):
    """How a module or package `name` is found in one folder: ("package",
    place), ("namespace", place), ("module", file name) or None; in the
    order of Python's path finder: a package, then an extension module, a
    source file, a sourceless .pyc; a folder without __init__ only as a
    namespace portion."""
    names = place.names()
    if name in names and place.is_folder(name):
        inner = place.child(name)
        if any(entry in inner.names() for entry in ("__init__.py", "__init__.pyc")) or inner.extensions("__init__"):
            return "package", inner
    # Extension modules and .pyw files are not imported from zip archives.
    extensions = place.extensions(name) if place.disk is not None else []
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


def pth_places(folder, pth, listing=None):
    """The search path that a ._pth file sets, as Places (sharing `listing`,
    default: a new one), and the archives opened for them (for the caller
    to close)."""
    listing = listing or Listing()
    # A ._pth file replaces the search path with its entries, relative to
    # it, and the current directory is no longer searched.
    places, archives = [], []
    for path in pth_file.folder_entries(folder, pth):
        if not reached_without_links(folder, path):
            continue
        if os.path.isdir(path):
            places.append(Place(disk=path, listing=listing))
        elif os.path.isfile(path) and zipfile.is_zipfile(path):
            archives.append(zipfile.ZipFile(path))
            places.append(Place(archive=archives[-1], listing=listing))
    return places, archives


def search_folders(folder, pth):
    """The folders on disk of the search path once the application runs."""
    if pth is None:
        candidates = [os.path.join(folder, *name) for name in ((), ("DLLs",), ("Lib",), ("Lib", "site-packages"))]
    else:
        candidates = pth_file.folder_entries(folder, pth)
        if pth_file.imports_site(folder, pth):
            candidates += [folder, os.path.join(folder, "Lib", "site-packages")]
    folders, seen = [], set()
    for candidate in candidates:
        if reached_without_links(folder, candidate) and os.path.isdir(candidate) and (
                os.path.realpath(candidate) not in seen):
            seen.add(os.path.realpath(candidate))
            folders.append(candidate)
    return folders


def runtime_places(interpreter):
    """The search path once the application runs, as Places, and the
    archives opened for them (for the caller to close): with a ._pth file its
    entries (and, with import site, the folder and Lib/site-packages); else
    the launcher's folder (-m puts it first), the standard library archive,
    DLLs, Lib and Lib/site-packages. Where site runs, the folders that the
    .pth files in Lib/site-packages list come last, as site adds them.
    `interpreter` is a ShippedInterpreter."""
    folder = interpreter.folder
    listing = Listing()
    site_packages = os.path.join(folder, "Lib", "site-packages")
    if interpreter.pth is not None:
        places, archives = pth_places(folder, interpreter.pth, listing)
        if not pth_file.imports_site(folder, interpreter.pth):
            return places, archives
        places += [Place(disk=path, listing=listing) for path in (folder, site_packages)
                   if reached_without_links(folder, path) and os.path.isdir(path)]
    else:
        archives = [zipfile.ZipFile(os.path.join(folder, name)) for name in interpreter.standard_library]
        places = [Place(disk=folder, listing=listing)] + [Place(archive=archive, listing=listing)
                                                           for archive in archives]
        places += [Place(disk=os.path.join(folder, *name), listing=listing)
                   for name in (("DLLs",), ("Lib",), ("Lib", "site-packages"))
                   if reached_without_links(folder, os.path.join(folder, *name)) and
                   os.path.isdir(os.path.join(folder, *name))]
    if not reached_without_links(folder, site_packages):
        return places, archives
    return places + [Place(disk=path, listing=listing) for path in site_pth_folders(site_packages)], archives


def site_pth_folders(site_packages):
    """The folders that site adds for the .pth files in site-packages (such
    as pywin32's win32 and win32\\lib): their lines that are neither comments
    nor import lines, relative to site-packages, when they exist in the
    shipped folder, reached through no link; a .pth file that is a link, or no regular file,
    is not read."""
    try:
        names = sorted(name for name in os.listdir(site_packages) if name.endswith(".pth") and
                       not is_link(os.path.join(site_packages, name)))
    except OSError:
        return []
    top = os.path.dirname(os.path.dirname(site_packages))  # the shipped folder, which holds Lib/site-packages
    folders = []
    for name in names:
        try:
            text = read_file(os.path.join(site_packages, name), TEXT_BOUND, "the .pth file")
        except Unreadable:
            continue
        lines = [line.strip() for line in text.decode("utf-8-sig", "replace").splitlines()]
        for line in lines:
            if line and not line.startswith(("#", "import ", "import\t")):
                path = os.path.normpath(os.path.join(site_packages, line.replace("\\", os.sep)))
                if reached_without_links(top, path) and os.path.isdir(path) and path not in folders:
                    folders.append(path)
    return folders


def finds(interpreter, dotted_name):
    """Whether the shipped interpreter (a ShippedInterpreter) will find the
    module or package `dotted_name` on its search path, each part of the
    name inside the package before it. Built-in modules are not on the path:
    this says only what the path holds."""
    places, archives = runtime_places(interpreter)
    try:
        return finds_in(places, dotted_name)
    finally:
        for archive in archives:
            archive.close()


def finds_in(places, dotted_name):
    """Whether the module or package `dotted_name` is found over the Places
    of a search path, each part of the name inside the package before it."""
    names = dotted_name.split(".")
    for depth, name in enumerate(names):
        found = resolve(places, name)
        if found is None:
            return False
        kind, what = found
        if kind == "module":
            # A module holds no submodules: only the last part may be one.
            return depth == len(names) - 1
        places = what
    return True
