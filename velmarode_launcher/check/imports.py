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
import ast
import collections
import os
import sys
import zipfile
import zlib

from ..bounded_files import TEXT_BOUND, Unreadable, read_file
from . import pyc_magic
from .builtin_modules import is_built_in
from .search_path import finds_in, locate, module_in, runtime_places
from .tkinter_parts import LEFT_OUT, NEEDS_TKINTER, tkinter_fix

# One import statement's module: the file and line it is written at, the
# module judged (the package, for another package's module), why it may not
# run (None: at the top level, where it always runs), whether the
# interpreter finds it, and, when it fails otherwise than by not finding
# the module, what Python says (None: ModuleNotFoundError).
Import = collections.namedtuple("Import", "file line module guard found why", defaults=(None,))
# An application module that Python cannot compile; not certain when the
# folder's Python is newer than the one reading it, whose grammar may lack
# what the newer one accepts. `line` is None for a module that is not read
# at all (`text` then says why, whole).
SyntaxFault = collections.namedtuple("SyntaxFault", "file line text certain")
BEYOND_TOP = "attempted relative import beyond top-level package"

INSIDE_FUNCTION = "inside a function"
UNDER_TRY = "under try/except ImportError"
UNDER_TEST = "under a test of the platform or the version"
CAUGHT = {"ImportError", "ModuleNotFoundError", "Exception", "BaseException"}
# sys.platform, sys.version_info, os.name and the like: what an if tests
# to import one module on one system or version and another elsewhere.
TESTED = {("sys", "platform"), ("sys", "version_info"), ("sys", "hexversion"), ("sys", "version"),
          ("sys", "implementation"), ("sys", "getwindowsversion"), ("os", "name"), ("platform", "system"),
          ("platform", "python_version"), ("platform", "python_version_tuple"), ("platform", "machine")}
IMPORTERS = {"import_module", "__import__", "run_module"}
# Where a package is added, as the advice for an import nothing ships names it.
REQUIREMENTS_OPTION = "the requirements (scripts/bundle --requirements)"


def attribute_name(node):
    """("sys", "platform") for sys.platform, ("platform", "system") for
    platform.system; None for anything else."""
    if isinstance(node, ast.Attribute) and isinstance(node.value, ast.Name):
        return node.value.id, node.attr
    return None


def tests_platform(test):
    return any(attribute_name(node) in TESTED for node in ast.walk(test))


def tests_type_checking(test):
    """if TYPE_CHECKING: (typing's), whose body never runs."""
    return (isinstance(test, ast.Name) and test.id == "TYPE_CHECKING" or
            isinstance(test, ast.Attribute) and test.attr == "TYPE_CHECKING")


def catches_import_error(handlers):
    for handler in handlers:
        kinds = handler.type.elts if isinstance(handler.type, ast.Tuple) else [handler.type]
        for kind in kinds:
            name = kind.id if isinstance(kind, ast.Name) else kind.attr if isinstance(kind, ast.Attribute) else None
            if kind is None or name in CAUGHT:
                return True
    return False


def suppresses_import_error(items):
    """with contextlib.suppress(ImportError):"""
    for item in items:
        call = item.context_expr
        if isinstance(call, ast.Call) and (getattr(call.func, "id", None) == "suppress" or
                                           getattr(call.func, "attr", None) == "suppress"):
            if catches_import_error([ast.ExceptHandler(type=argument) for argument in call.args]):
                return True
    return False


def constant_importer_calls(node):
    """(line, name, level, names) of importlib.import_module("name"),
    runpy.run_module("name") and __import__("name", ..., level) with a
    constant name in a simple statement: absolute (level 0), or relative by
    __import__'s level when that is a constant too; `names` is what is taken
    from it as from `from name import names`: a package's __main__, which
    run_module runs, else None."""
    for call in ast.walk(node):
        if not isinstance(call, ast.Call) or not call.args:
            continue
        name = call.func.id if isinstance(call.func, ast.Name) else getattr(call.func, "attr", None)
        argument = call.args[0]
        if (name not in IMPORTERS or not isinstance(argument, ast.Constant) or not isinstance(argument.value, str)
                or not argument.value or argument.value.startswith(".")):
            continue
        level = 0
        if name == "__import__":
            given = call.args[4] if len(call.args) > 4 else next(
                (keyword.value for keyword in call.keywords if keyword.arg == "level"), None)
            if given is not None:
                if not isinstance(given, ast.Constant) or not isinstance(given.value, int) or given.value < 0:
                    continue  # computed at run time: not seen
                level = given.value
        yield call.lineno, argument.value, level, ["__main__"] if name == "run_module" else None


def statements(body, guard):
    """Each import of a block of statements as (line, module, level, names,
    guard): names are those of `from module import names`, None for
    `import module`."""
    for node in body:
        if isinstance(node, ast.Import):
            for alias in node.names:
                yield node.lineno, alias.name, 0, None, guard
        elif isinstance(node, ast.ImportFrom):
            if node.module != "__future__":
                yield node.lineno, node.module or "", node.level, [alias.name for alias in node.names], guard
        elif isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef)):
            yield from statements(node.body, guard or INSIDE_FUNCTION)
        elif isinstance(node, ast.ClassDef):
            yield from statements(node.body, guard)
        elif isinstance(node, ast.If):
            if tests_type_checking(node.test):
                yield from statements(node.orelse, guard)
                continue
            inner = guard or (UNDER_TEST if tests_platform(node.test) else None)
            yield from statements(node.body, inner)
            yield from statements(node.orelse, inner)
        elif type(node).__name__ in ("Try", "TryStar"):
            yield from statements(node.body, guard or (UNDER_TRY if catches_import_error(node.handlers) else None))
            for block in [handler.body for handler in node.handlers] + [node.orelse, node.finalbody]:
                yield from statements(block, guard)
        elif isinstance(node, (ast.With, ast.AsyncWith)):
            yield from statements(node.body, guard or (UNDER_TRY if suppresses_import_error(node.items) else None))
        elif isinstance(node, (ast.For, ast.AsyncFor, ast.While)):
            yield from statements(node.body + node.orelse, guard)
        elif type(node).__name__ == "Match":
            for case in node.cases:
                yield from statements(case.body, guard)
        else:
            for line, name, level, names in constant_importer_calls(node):
                yield line, name, level, names, guard


def parse(path, version):
    """The module's tree, or a SyntaxFault. The source is read with the
    grammar of the folder's Python where this Python knows it."""
    try:
        source = read_file(path, TEXT_BOUND, "the module")
    except Unreadable as error:
        if not os.path.isfile(path):
            return ast.Module(body=[], type_ignores=[])  # no regular file: the check names what it is
        large = os.path.getsize(path) > TEXT_BOUND
        return SyntaxFault(path, None, "%s, so its imports are not judged; %s" % (
            error.reason.replace("such a file can be", "the check reads of a module"),
            "split it into smaller modules" if large else "make it readable"), True)
    keywords = {}
    if version and version[0] == 3 and (3, 7) <= version <= sys.version_info[:2]:
        keywords["feature_version"] = version
    certain = not version or version <= sys.version_info[:2]
    try:
        return ast.parse(source, filename=path, **keywords)
    except SyntaxError as error:
        return SyntaxFault(path, error.lineno or 1, error.msg, certain)
    except ValueError as error:  # a NUL byte, in Pythons before 3.12
        return SyntaxFault(path, 1, str(error), certain)
    except (RecursionError, MemoryError):
        return SyntaxFault(path, None, "it nests its expressions too deeply for Python's parser, so the application "
                           "stops with RecursionError or MemoryError when it imports it; simplify the source", True)


def defines_nothing(path):
    """Whether a package's __init__.py binds no name of its own: it is
    empty, or holds only its docstring, so that `from package import name`
    finds only submodules."""
    if path is None:
        return True
    if not path.endswith((".py", ".pyw")):
        return False  # a compiled __init__: what it binds is not read here
    tree = parse(path, None)
    if isinstance(tree, SyntaxFault):
        return False
    body = tree.body
    return not body or len(body) == 1 and isinstance(body[0], ast.Expr) and isinstance(body[0].value, ast.Constant)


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
        tree = parse(path, version)
        faults = [fault for fault in faults if fault.file != path]
        if isinstance(tree, SyntaxFault):
            faults.append(tree)
            continue
        records[path] = []
        package = name if is_package else name.rpartition(".")[0]
        for line, module, level, names, guard in statements(tree.body, None):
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
    REQUIREMENTS_OPTION)."""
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
        elif "." in record.module:
            fix = "ship the module in the folder, or correct the import"
        else:
            fix = "add the distribution that provides it to %s, or ship it in the folder" % (
                packages_key or REQUIREMENTS_OPTION)
        if record.guard is None:
            findings.problem(shown(record.file), "line %d: imports %s, which the interpreter does not find, so the "
                             "application stops there with ModuleNotFoundError; %s" % (record.line, record.module, fix))
        else:
            findings.warning(shown(record.file), "line %d: imports %s (%s), which the interpreter does not find; %s"
                             % (record.line, record.module, record.guard, fix))


def relative_to(folder):
    """A shown() for report(): paths relative to the folder, with slashes."""
    return lambda path: os.path.relpath(path, folder).replace(os.sep, "/")


def own_module_finder(folder, places, built_in=lambda name: False):
    """An own_module() for application_imports() over the search path
    `places` of the shipped folder: a module is the application's own when
    the interpreter finds it on disk outside the standard library and
    site-packages (Lib and DLLs below the folder), and is not tkinter's,
    which the bundle adds at the folder's top for the interpreter, nor one
    that `built_in(name)` says the interpreter holds in itself (a built-in
    or frozen module, which it takes before any file of that name)."""
    outside = [os.path.join(os.path.realpath(folder), name) for name in ("Lib", "DLLs")]

    def is_own(place):
        if place is None or place.disk is None:
            return False
        path = os.path.realpath(place.disk)
        return not any(path == each or path.startswith(each + os.sep) for each in outside)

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


def check_imports(interpreter, main, findings, packages_key=None):
    """Judges the imports of the application as interpreter_imports() reads
    them, with problems and warnings added to `findings` (`packages_key` as
    report() takes it). Gives the [Import] records."""
    records, faults = interpreter_imports(interpreter, main)
    report(records, faults, findings, relative_to(interpreter.folder),
           interpreter.version.dotted if interpreter.version else None, packages_key)
    return records
