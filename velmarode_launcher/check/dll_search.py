"""The DLLs each extension module (.pyd) imports, looked up as Windows'
loader finds them when the interpreter loads the module: in the module's
own folder, in the interpreter's folder (the application's folder, and the
current folder the launcher starts in), in the `NAME.libs` folders of its
distribution (the layout delvewheel writes, which the package adds with
os.add_dll_directory), among Windows' own DLLs and among the DLLs named as
provided on the target machines. The DLLs found in those folders are
followed in turn, with the same places: a DLL missing anywhere in the chain
keeps the module from loading ("DLL load failed")."""
import collections
import os
import re

from ..bounded_files import TEXT_BOUND, Unreadable, read_file
from ..no_links import is_link, reached_without_links
from ..pe_file import imported_dlls
from .imports import holds_imported
from .interpreter import PYTHON_DLL
from .launcher import read_image
from .windows_dlls import is_windows_dll

# A DLL that the extension module needs and the loader will not find, or
# finds and cannot load: `importer` is the file whose import table names it
# (the module itself, or a DLL it loads from the folder); `found`, the file
# it finds (None: none), and `why`, what keeps it from loading it.
MissingDll = collections.namedtuple("MissingDll", "extension dll importer found why", defaults=(None, None))
# The Visual C++ runtime's DLLs, which Windows does not carry.
VISUAL_CPP = re.compile(r"^(msvcp|vcruntime|concrt|vcomp|vccorlib)\d", re.IGNORECASE)


def files_by_name(folder):
    """{lower-case name: path} of the files in one folder."""
    try:
        return {name.lower(): os.path.join(folder, name) for name in os.listdir(folder)
                if not is_link(os.path.join(folder, name)) and os.path.isfile(os.path.join(folder, name))}
    except OSError:
        return {}


def distribution_folders(top, module):
    """The folders in `top` (the search-path folder the extension module
    `module`, dotted, lies in) where its distribution keeps DLLs that it
    loads itself: the NAME.libs folder named after its top package, and
    the folders of the DLLs that the RECORD of the distribution installing
    that package lists (delvewheel's NAME.libs, pywin32's pywin32_system32)."""
    package = module.split(".")[0]
    found = [os.path.join(top, package + ".libs")]
    try:
        entries = sorted(os.listdir(top))
    except OSError:
        entries = []
    for entry in entries:
        record = os.path.join(top, entry, "RECORD")
        if not entry.endswith(".dist-info") or is_link(record) or not os.path.isfile(record):
            continue
        try:
            text = read_file(record, TEXT_BOUND, "RECORD").decode("utf-8", "replace")
        except Unreadable:
            continue
        paths = [line.split(",", 1)[0].replace("\\", "/") for line in text.splitlines()]
        if any(path.startswith(package + "/") or path.split("/")[0].startswith(package + ".") for path in paths):
            # Only folders below `top`: a path leaving it ("../", or one in
            # its middle) names no folder of the distribution's.
            found += [folder for folder in (os.path.normpath(os.path.join(top, *path.split("/")[:-1]))
                                            for path in paths if path.lower().endswith(".dll") and "/" in path)
                      if folder != os.path.normpath(top) and reached_without_links(top, folder)]
    folders = []
    for folder in found:
        if os.path.isdir(folder) and folder not in folders:
            folders.append(folder)
    return folders


def missing_dlls(extension, interpreter_folder, extra_folders=(), system_dlls=(), machine="x86-64"):
    """The DLLs that the extension module at `extension` needs, directly or
    through the DLLs it loads from the folders, and that the loader will not
    find, as [MissingDll]. `extra_folders`: the folders where its
    distribution keeps DLLs (distribution_folders()); `system_dlls`: names of DLLs the target machines provide
    outside Windows; `machine`, the interpreter's, for which a DLL found
    must be built (else Windows stops with error 193). The interpreter's
    python3X.dll and python3.dll are not judged here."""
    places = [files_by_name(os.path.dirname(extension)), files_by_name(interpreter_folder)]
    places += [files_by_name(folder) for folder in extra_folders]
    provided = {name.lower() for name in system_dlls}
    missing, seen = [], set()
    waiting = collections.deque([extension])
    while waiting:
        importer = waiting.popleft()
        for name in imported_dlls(importer):
            lower = name.lower()
            if lower in seen or PYTHON_DLL.match(name) or is_windows_dll(name) or lower in provided:
                continue
            seen.add(lower)
            path = next((place[lower] for place in places if lower in place), None)
            if path is None:
                missing.append(MissingDll(extension, name, importer))
                continue
            image, why = read_image(path)
            if image is None:
                missing.append(MissingDll(extension, name, importer, path, why))
            elif image.machine_name != machine:
                missing.append(MissingDll(extension, name, importer, path, "it is built for %s, and the "
                                          "interpreter is %s" % (image.machine_name, machine)))
            else:
                waiting.append(path)
    return missing


def module_name(folders, path):
    """The dotted module name of the extension module at `path`, from the
    deepest search-path folder holding it, and that folder."""
    top = max((folder for folder in folders if os.path.realpath(path).startswith(
        os.path.join(os.path.realpath(folder), ""))), key=len)
    relative = os.path.relpath(path, top).split(os.sep)
    return ".".join(relative[:-1] + [relative[-1].split(".")[0]]), top


def check_extension_dlls(folder, folders, modules, records, system_dlls, findings, judged=(), machine="x86-64"):
    """A finding for each DLL that an extension module among the paths
    `modules` (extension_modules() of the search-path `folders`) needs and
    the loader will not find: a problem when the application imports the
    module or the package holding it (by its [Import] `records`) at the top
    level, else a warning. `system_dlls`: the
    names given as provided on the target machines; `judged`: the names of
    extension modules whose DLLs another finding judges; `machine`: the
    interpreter's, which each DLL found must be built for."""
    shown = lambda path: os.path.relpath(path, folder).replace(os.sep, "/")  # noqa: E731
    for path in modules:
        module, top = module_name(folders, path)
        if module in judged:
            continue
        for missing in missing_dlls(path, folder, distribution_folders(top, module), system_dlls, machine):
            through = "" if missing.importer == path else " (through %s, which it loads)" % shown(missing.importer)
            if missing.found is not None:
                said = ("imports %s%s, which Windows' loader finds as %s and cannot load, since %s (error 193, \"not a "
                        "valid Win32 application\")" % (missing.dll, through, shown(missing.found), missing.why))
                fix = "ship the DLL's build for %s in its place" % machine
            else:
                fix = ("it is the Visual C++ runtime's, which clean machines lack: ship it beside python.exe" if
                       VISUAL_CPP.match(missing.dll) else "ship it beside the module")
                fix += ", or name it with --system-dll when the target machines provide it"
                said = ("imports %s%s, which Windows' loader finds neither beside it, beside python.exe, among its "
                        "distribution's DLLs nor in Windows" % (missing.dll, through))
            held = holds_imported(records, module)
            if held:
                findings.problem(shown(path), "%s, so the application's import of %s fails with \"DLL load failed\"; "
                                 "%s" % (said, module, fix))
            else:
                findings.warning(shown(path), "%s: importing %s would fail with \"DLL load failed\" (the application "
                                 "does not import it %s); %s" % (said, module, "at the top level" if held is False
                                                                  else "where the check can see", fix))
