"""The check's verdict: whether the launcher in a folder will start the
application, and why not. Started from the desktop the launcher has no
standard error: each fault found here is one a user would only see as
"nothing happens".

A finding is a problem (the application will not start) or a warning, each
one line naming the file (relative to the folder) and what to do. A new
finding goes into a check_...(..., findings) function in the module of what
it judges, called from check() below; it reports with findings.problem(where,
text) or findings.warning(where, text), and a line that is neither with
findings.note(text).
"""
import os

from ..windows_names import printable
from . import distributions, dll_search, extensions, imports, names, pth_file, signatures, tkinter_parts
from .entry_module import check_entry_module
from .file_kinds import check_file_kinds
from .interpreter import check_dlls, check_interpreter, shipped_interpreter
from .kit_launcher import check_kit_launcher
from .launcher import NAME_THE_LAUNCHER, find_launcher
from .main_module import MODULE, check_module_search
from .search_path import search_folders
from .standard_library import check_standard_library
from .windowed import check_windowed_interpreter


class Findings:
    """What a check found: `lines`, one per finding in the order found, and
    the counts of `problems` and `warnings`. problem(where, text) and
    warning(where, text) add one: `where` is the file or folder it is about,
    relative to the folder checked, and `text` says what is wrong and what to
    do; note(text) adds a line that is neither."""

    def __init__(self):
        self.lines = []
        self.problems = 0
        self.warnings = 0

    def problem(self, where, text):
        self.problems += 1
        self.lines.append(printable("problem: %s: %s" % (where, text)))

    def warning(self, where, text):
        self.warnings += 1
        self.lines.append(printable("warning: %s: %s" % (where, text)))

    def note(self, text):
        """A line that is neither a problem nor a warning, such as a count."""
        self.lines.append(printable(text))

    def verdict(self, folder, launcher):
        """The last line of the check, saying whether `launcher` (None: not
        found) in `folder` will start the application."""
        warnings = " (%d warning%s)" % (self.warnings, "s" if self.warnings > 1 else "") if self.warnings else ""
        if self.problems:
            return "check-bundle: %s will not start the application: %d problem%s%s" % (
                launcher or folder, self.problems, "s" if self.problems > 1 else "", warnings)
        return "check-bundle: %s will start the application%s" % (launcher, warnings)


def check(folder, launcher_name=None, hint=NAME_THE_LAUNCHER, system_dlls=(), install_places=None, packages_key=None):
    """Checks the folder, with the launcher named `launcher_name` (None: the
    one launcher there); `hint` is what a finding about the launcher tells
    the user to do; `system_dlls`, names of DLLs that the target machines
    provide outside Windows; `install_places`, the names.InstallPlaces where
    its files will be installed, whose paths are measured there (None: the
    per-user folder of the launcher's name); `packages_key`, what the advice
    for an import nothing ships names (None: scripts/bundle --requirements).
    Gives the launcher's file name
    (None when not found) and the Findings."""
    findings = Findings()
    launcher = find_launcher(folder, launcher_name, findings, hint)
    if launcher is not None:
        check_kit_launcher(folder, launcher, findings)
    image = check_interpreter(folder, launcher or "the launcher", findings)
    if image is not None:
        check_dlls(folder, image, findings)
    interpreter = shipped_interpreter(folder) if image is not None else None
    check_module_search(folder, interpreter.pth if interpreter else None,
                        interpreter.version if interpreter else None, findings)
    if interpreter is not None:
        check_entry_module(interpreter, findings)
        if interpreter.pth is not None:
            pth_file.check_entries(folder, interpreter.pth, findings)
        check_standard_library(interpreter, findings)
        folders = search_folders(folder, interpreter.pth)
        modules = extensions.extension_modules(folders)
        extensions.check_extensions(folder, modules, interpreter.version, image.machine_name, findings)
        records = imports.check_imports(interpreter, ".".join(MODULE), findings, packages_key)
        tkinter_judged = tkinter_parts.check_tkinter(interpreter, records, findings)
        dll_search.check_extension_dlls(folder, folders, modules, records, system_dlls, findings,
                                        judged=("_tkinter",) if tkinter_judged else (), machine=image.machine_name)
        distributions.check_distributions(folder, folders, interpreter.version, findings)
    extensions.check_foreign_builds(folder, interpreter.version.wheel_tag if interpreter and interpreter.version
                                    else None, findings)
    distributions.check_build_paths(folder, findings)
    check_windowed_interpreter(folder, findings)
    check_file_kinds(folder, findings)
    paths = names.folder_paths(folder)
    names.report_names(paths, findings)
    if install_places is None:
        install_places = [names.per_user_place(os.path.splitext(launcher or os.path.basename(folder))[0])]
    names.check_long_paths(paths, install_places, findings)
    signatures.check_signatures(folder, findings)
    return launcher, findings


def verdict(folder, launcher_name, hint=NAME_THE_LAUNCHER, system_dlls=(), install_places=None):
    """Checks the folder as check() does and prints its findings, then the
    verdict last. Gives 0 when the application will start, else 1."""
    findings = report(folder, *check(folder, launcher_name, hint, system_dlls, install_places))
    return 1 if findings.problems else 0


def report(folder, launcher, findings):
    """Prints the lines of the Findings of `folder`'s check, then the verdict
    on `launcher` (None: not found) last; gives the findings."""
    for line in findings.lines:
        print(line)
    print(findings.verdict(folder, launcher))
    return findings
