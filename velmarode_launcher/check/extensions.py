"""Whether the interpreter can load each extension module (.pyd) on its
search path: built for its machine, named for its version and linked to its
Python DLL (the other DLLs it imports are looked up by dll_search); and that
the folder holds none built for another system (an .so of Linux or macOS,
which a package built on the build machine leaves)."""
import os
import re

from .. import no_links
from .interpreter import PYTHON_DLL
from .launcher import import_fault, imports_of, read_image

STABLE_ABI_DLL = "python3.dll"
# A file-name tag that is meant for some interpreter (cp311-win_amd64,
# cp312-win32, pypy39_pp73-win_amd64), as opposed to a dot in a plain name.
INTERPRETER_TAG = re.compile(r"^[a-z]+\d+[a-z0-9_]*-[a-z0-9_]+\Z", re.IGNORECASE)
PLATFORM_TAGS = {"x86-64": "win_amd64", "ARM64": "win_arm64"}


def extension_modules(folders):
    """Every .pyd below the folders, each once, in a stable order."""
    seen, found = set(), []
    for top in folders:
        for root, subfolders, files, _ in no_links.walk(top):
            for name in files:
                path = os.path.join(root, name)
                if name.lower().endswith(".pyd") and os.path.realpath(path) not in seen:
                    seen.add(os.path.realpath(path))
                    found.append(path)
    return found


def check_extensions(folder, modules, version, machine, findings):
    """One finding per reason an extension module among the paths `modules`
    (extension_modules()) cannot be loaded but for its other DLLs, which
    dll_search looks up."""
    for path in modules:
        shown = os.path.relpath(path, folder).replace(os.sep, "/")
        image, why = read_image(path)
        imported = imports_of(image) if image is not None else None
        if imported is None:
            findings.problem(shown, "cannot be loaded: %s; install the package's build for Windows" % (
                why or import_fault(image)))
            continue
        if image.machine_name != machine:
            findings.problem(shown, "is built for %s, and the interpreter is %s: it cannot load it; install the "
                             "package's %s build" % (image.machine_name, machine, PLATFORM_TAGS.get(machine, machine)))
            continue
        parts = os.path.basename(path).split(".")
        wanted = "%s-%s" % (version.tag, PLATFORM_TAGS.get(machine, "win_amd64")) if version else None
        if wanted and len(parts) == 3 and INTERPRETER_TAG.match(parts[1]) and parts[1].lower() != wanted:
            findings.problem(shown, "is built for %s: Python %s loads only %s.%s.pyd or %s.pyd, so import %s fails; "
                             "install the package's build for %s" % (parts[1], version.dotted, parts[0], wanted,
                                                                     parts[0], parts[0], wanted))
        for name in imported:
            if name.lower() == STABLE_ABI_DLL:
                if STABLE_ABI_DLL not in {entry.lower() for entry in os.listdir(folder)}:
                    findings.problem(shown, "imports python3.dll (the stable ABI), which is not in the folder; copy "
                                     "python3.dll from the same Python distribution as python.exe")
            elif PYTHON_DLL.match(name):
                if version and name.lower() != version.dll.lower():
                    findings.problem(shown, "imports %s, and the interpreter's is %s: it is built for another Python "
                                     "version; install the package's build for %s" % (name, version.dll, wanted))


# An extension module of another system: Linux's and macOS's are .so files,
# tagged as cpython-311-x86_64-linux-gnu or cpython-312-darwin.
OTHER_SYSTEMS = ((re.compile(r"linux", re.IGNORECASE), "Linux"), (re.compile(r"darwin", re.IGNORECASE), "macOS"))
FOREIGN_EXTENSION = re.compile(r"(\.so(\.\d+)*|\.dylib|\.cpython-[^.]*(linux|darwin)[^.]*\.[a-z]+)\Z",
                               re.IGNORECASE)


def check_foreign_builds(folder, wheel_tag, findings):
    """A problem for each file in the folder that is an extension module or
    library built for another system than Windows: Windows' Python cannot
    load it, and a package that ships one was built on this machine."""
    for root, _, files, _ in no_links.walk(folder):
        for name in files:
            if not FOREIGN_EXTENSION.search(name):
                continue
            system = next((words for pattern, words in OTHER_SYSTEMS if pattern.search(name)), "another system")
            findings.problem(os.path.relpath(os.path.join(root, name), folder).replace(os.sep, "/"),
                             "is built for %s, not Windows: its Python cannot load it; a package built on this "
                             "machine brought it: install the package's Windows wheel (%s)" % (
                                 system, wheel_tag or "win_amd64"))
