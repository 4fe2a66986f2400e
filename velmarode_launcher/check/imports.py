"""The application's imports, read from its source with ast and never run:
from the main module, through the application's own modules (those of the
folder outside the interpreter's standard library and its site-packages),
each import judged by whether the interpreter will find the module.

An import at a module's top level that fails stops the application; one
inside a function, under try/except ImportError or under a test of the
platform or the version may never run, or is handled: it is a warning.
Imports of other packages are judged only as far as the package itself:
what the package needs is its distribution's business. Imports by name
computed at run time (importlib.import_module, __import__ of a variable)
cannot be seen."""
import collections
import os
import sys

from ..command_line import command_shown
from .builtin_modules import is_built_in
from .import_statements import SyntaxFault, defines_nothing, module_imports
from .module_finding import own_module_finder, sourceless_refusal
from .search_path import finds_in, runtime_places
from .tkinter_parts import LEFT_OUT, NEEDS_TKINTER, tkinter_fix

# One import statement's module: the file and line it is written at, the
# module judged (the package, for another package's module), why it may not
# run (None: at the top level, where it always runs), whether the
# interpreter finds it, and, when it fails otherwise than by not finding
# the module, what Python says (None: ModuleNotFoundError).
Import = collections.namedtuple("Import", "file line module guard found why", defaults=(None,))
BEYOND_TOP = "attempted relative import beyond top-level package"
# The kit's update module, which no distribution provides: a release adds it
# once its updates are set up.
UPDATE_MODULE = "velmarode_update"
UPDATE_FIX = ("it is the kit's update module, which a release adds to the folder once [tool.velmarode-launcher] "
              "gives update-key and download-url")


def requirements_option():
    """Where a package is added, as the advice for an import nothing ships
    names it when the caller names no key."""
    return "the requirements (%s --requirements)" % command_shown("bundle")


def application_imports(main, own_module, find_module, version=None):
    """The imports of the application whose main module is `main` (dotted),
    as ([Import], [SyntaxFault]). `own_module(name)` says whether the module
    is the application's own: None when not, else (its source file, or of a
    package its __init__ file, None for a namespace package; whether it is
    a package); `find_module(name)` whether the interpreter imports a
    module: true, false, or the text of what Python stops with when it
    finds the module and cannot import it (a sourceless .pyc it refuses).
    `version`: the folder's Python as (3, minor), for its grammar."""
    records, faults = {}, []
    scanned = {}  # module name: the guard it was read under
    bare_packages = {}  # a package's __init__ file (None: a namespace): whether it binds no names
    waiting = collections.deque()

    def follow(name, guard):
        if name in scanned and (scanned[name] is None or guard is not None):
            return
        scanned[name] = guard
        waiting.append((name, guard))

    def judge(file, line, name, guard):
        """Records whether `name` is found, following the application's own
        modules on the way."""
        parts = name.split(".")
        if own_module(parts[0]) is None:
            found = find_module(parts[0])
            records[file].append(Import(file, line, parts[0], guard, imported(found), refusal(found)))
            return False
        for depth in range(1, len(parts) + 1):
            prefix = ".".join(parts[:depth])
            own = own_module(prefix)
            if own is not None:
                # A package of the application's whose __init__ is compiled
                # only is run as it is, and may be refused.
                found = find_module(prefix) if own[0] and own[0].endswith(".pyc") else True
                if refusal(found):
                    records[file].append(Import(file, line, prefix, guard, False, refusal(found)))
                    return False
                follow(prefix, guard)
                continue
            found = find_module(prefix)
            if not imported(found):
                records[file].append(Import(file, line, prefix, guard, False, refusal(found)))
                return False
            break  # found, but not a source of the application's (a .pyd, a .pyc)
        records[file].append(Import(file, line, name, guard, True))
        return True

    parts = main.split(".")
    for depth in range(1, len(parts) + 1):
        if own_module(".".join(parts[:depth])) is not None:
            follow(".".join(parts[:depth]), None)
    found = own_module(main)
    if found is not None and found[1]:
        follow(main + ".__main__", None)
    while waiting:
        name, inherited = waiting.popleft()
        path, is_package = own_module(name) or (None, False)
        if path is None or not path.endswith((".py", ".pyw")):
            continue
        found = module_imports(path, version)
        faults = [fault for fault in faults if fault.file != path]
        if isinstance(found, SyntaxFault):
            faults.append(found)
            continue
        records[path] = []
        package = name if is_package else name.rpartition(".")[0]
        for line, module, level, names, guard in found:
            guard = inherited or guard
            if level:
                base = package.split(".") if package else []
                # Python's bound: the package less level - 1 parts must be left.
                if level > len(base):
                    said = BEYOND_TOP if base else "attempted relative import with no known parent package"
                    records[path].append(Import(path, line, "." * level + module, guard, False, (
                        "above the application's top package, so Python stops there with ImportError (\"%s\"); "
                        "correct the import" % said)))
                    continue
                base = base[:len(base) - (level - 1)]
                module = ".".join(base + ([module] if module else []))
            if not judge(path, line, module, guard) or names is None:
                continue
            owner = own_module(module)
            # A namespace package, or one whose __init__.py binds nothing,
            # holds no name but its submodules.
            if owner is not None and owner[1] and owner[0] not in bare_packages:
                bare_packages[owner[0]] = defines_nothing(owner[0])
            bare = owner is not None and owner[1] and bare_packages[owner[0]]
            for each in names:
                if each == "*":
                    continue
                if own_module(module + "." + each) is not None:
                    follow(module + "." + each, guard)
                    continue
                found = find_module(module + "." + each)
                if refusal(found):  # a submodule found and refused
                    records[path].append(Import(path, line, module + "." + each, guard, False, refusal(found)))
                elif bare and not imported(found):
                    records[path].append(Import(path, line, module + "." + each, guard, False, (
                        "which is no module, and the package %s binds no names of its own, so Python stops there "
                        "with ImportError (\"cannot import name %r\"); ship the module, or correct the import" % (
                            module, each))))
    ordered = [record for file in records for record in records[file]]
    return ordered, faults


def imported(found):
    """Whether what find_module() said is that the module is imported."""
    return bool(found) and not isinstance(found, str)


def refusal(found):
    """What find_module() said of a module found and refused, else None."""
    return found if isinstance(found, str) else None


def imports_at_top_level(records, module):
    """Whether the application imports `module` (or a module inside it) at
    the top level of a module that runs."""
    return any(record.guard is None and (record.module == module or record.module.startswith(module + "."))
               for record in records)


def holds_imported(records, module):
    """Whether `module` (dotted, an extension module's name) is one that the
    application imports, or lies inside a package it imports: True when at
    the top level, False when only where a guard may keep it from running,
    None when not imported at all."""
    imported = [record for record in records
                if record.found and (module == record.module or module.startswith(record.module + "."))]
    if not imported:
        return None
    return any(record.guard is None for record in imported)


def report(records, faults, findings, shown, version=None, packages_key=None):
    """A problem for each module imported at the top level that is not found
    and for each syntax error, a warning for each guarded import not found.
    `shown(path)` gives a path as the findings name it; `version` "X.Y";
    `packages_key`, where a distribution is added (None:
    requirements_option())."""
    for fault in faults:
        if fault.line is None:
            findings.problem(shown(fault.file), fault.text)
        elif fault.certain:
            findings.problem(shown(fault.file), "line %d: %s: Python cannot compile it, so the application stops "
                             "with SyntaxError when it imports it; correct the source" % (fault.line, fault.text))
        else:
            findings.warning(shown(fault.file), "line %d: %s, as read by Python %d.%d, older than the folder's: its "
                             "imports are not checked; run the check with Python %s or newer" % (
                                 fault.line, fault.text, sys.version_info[0], sys.version_info[1], version))
    for record in records:
        if record.found:
            continue
        if record.why:
            if record.guard is None:
                findings.problem(shown(record.file), "line %d: imports %s, %s" % (record.line, record.module,
                                                                                  record.why))
            else:
                findings.warning(shown(record.file), "line %d: imports %s (%s), %s" % (
                    record.line, record.module, record.guard, record.why))
            continue
        top = record.module.split(".")[0]
        if top in NEEDS_TKINTER + LEFT_OUT:
            fix = tkinter_fix(top, version)
        elif top == UPDATE_MODULE:
            fix = UPDATE_FIX
        elif "." in record.module:
            fix = "ship the module in the folder, or correct the import"
        else:
            fix = "add the distribution that provides it to %s, or ship it in the folder" % (
                packages_key or requirements_option())
        if record.guard is None:
            findings.problem(shown(record.file), "line %d: imports %s, which the interpreter does not find, so the "
                             "application stops there with ModuleNotFoundError; %s" % (record.line, record.module, fix))
        else:
            findings.warning(shown(record.file), "line %d: imports %s (%s), which the interpreter does not find; %s"
                             % (record.line, record.module, record.guard, fix))


def relative_to(folder):
    """A shown() for report(): paths relative to the folder, with slashes."""
    return lambda path: os.path.relpath(path, folder).replace(os.sep, "/")


def interpreter_imports(interpreter, main):
    """The imports of the application whose main module is `main` (dotted)
    in the folder of `interpreter` (a ShippedInterpreter), judged against
    what that interpreter finds, as application_imports() gives them. With
    imports_at_top_level(records, "tkinter"): whether the application needs
    tkinter to start."""
    version = (interpreter.version.major, interpreter.version.minor) if interpreter.version else None
    places, archives = runtime_places(interpreter)
    said = {}

    def built_in(name):
        return version is not None and is_built_in(name, version)

    def find_module(name):
        if name not in said:
            said[name] = built_in(name) or (finds_in(places, name) and (
                sourceless_refusal(places, name, interpreter.version, interpreter.folder) or True))
        return said[name]
    try:
        return application_imports(main, own_module_finder(interpreter.folder, places, built_in), find_module,
                                   version)
    finally:
        for archive in archives:
            archive.close()


def check_imports(interpreter, main, findings, packages_key=None):
    """Judges the imports of the application as interpreter_imports() reads
    them, with problems and warnings added to `findings` (`packages_key` as
    report() takes it). Gives the [Import] records."""
    records, faults = interpreter_imports(interpreter, main)
    report(records, faults, findings, relative_to(interpreter.folder),
           interpreter.version.dotted if interpreter.version else None, packages_key)
    return records
