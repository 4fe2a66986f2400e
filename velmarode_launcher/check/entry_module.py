"""Whether the entry point that Apps/Velmarode/main.py starts, as the bundle
writes it for a project of its own layout, is the application's: the
interpreter must find the entry's module first in the application's own
files, not in its standard library nor among the modules built into its
DLL (an entry named json or site would start those, and never the
application), and that module must define the function it calls.

The bundle writes main.py in one of two forms (bundle/entry_point.py):
runpy.run_module("MODULE", ...), or from MODULE import NAME as entry_point;
another main module is the application's own, and is not judged here."""
import ast
import os

from .builtin_modules import is_built_in
from .import_statements import SyntaxFault, parse
from .main_module import MODULE
from .module_finding import own_module_finder
from .search_path import locate, runtime_places

ENTRY_ALIAS = "entry_point"
MAIN_FILE = "/".join(MODULE) + ".py"


def written_entry(tree):
    """(module, function or None) that a main module in the bundle's forms
    starts; None for another main module."""
    for node in tree.body:
        if isinstance(node, ast.ImportFrom) and node.level == 0 and node.module:
            for alias in node.names:
                if alias.asname == ENTRY_ALIAS:
                    return node.module, alias.name
        call = node.value if isinstance(node, ast.Expr) else None
        if (isinstance(call, ast.Call) and isinstance(call.func, ast.Attribute) and call.func.attr == "run_module"
                and call.args and isinstance(call.args[0], ast.Constant) and isinstance(call.args[0].value, str)):
            return call.args[0].value, None
    return None


def top_level_nodes(body):
    """The statements a module runs at its top level: those of its blocks
    (if, try, with, loops, match), not those of its functions and classes."""
    for node in body:
        yield node
        if not isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef, ast.ClassDef)):
            for field in ("body", "orelse", "finalbody", "handlers", "cases"):
                for child in getattr(node, field, None) or []:
                    yield from top_level_nodes([child])


def binds(tree, name):
    """Whether a module's tree binds `name` at its top level: True, False,
    or None where it cannot tell (a star import, a module __getattr__, a
    write to globals(), a global statement)."""
    for node in top_level_nodes(tree.body):
        if isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef, ast.ClassDef)):
            if node.name == name:
                return True
            if node.name == "__getattr__":
                return None
        elif isinstance(node, (ast.Import, ast.ImportFrom)):
            for alias in node.names:
                if alias.name == "*":
                    return None
                if (alias.asname or alias.name.split(".")[0]) == name:
                    return True
        elif isinstance(node, ast.Global):
            return None
        for inner in ast.walk(node) if not isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef,
                                                            ast.ClassDef)) else ():
            if isinstance(inner, ast.Name) and isinstance(inner.ctx, ast.Store) and inner.id == name:
                return True
            if isinstance(inner, ast.Call) and isinstance(inner.func, ast.Name) and inner.func.id in (
                    "globals", "exec", "vars"):
                return None
    return False


def found_first(interpreter, places, name):
    """Where the interpreter finds the top-level module `name` first, as
    (shown, whether it is the application's folder's own); None when
    nowhere."""
    folder = interpreter.folder
    version = (3, interpreter.version.minor) if interpreter.version else None
    if version and is_built_in(name, version):
        return "built into %s" % interpreter.version.dll, False
    found = locate(places, name)
    if found is None or found[0] == "namespace":
        return None
    kind, what, where = found
    shown = "in " + where.shown(folder, name + "/__init__.py" if kind == "package" else what)
    own = where.disk is not None and os.path.realpath(where.disk) == os.path.realpath(folder)
    return shown, own


def check_entry_module(interpreter, findings):
    """A problem when main.py starts an entry whose module the interpreter
    finds first outside the application's files, naming the module and
    the file found first; or one whose module does not define the function
    main.py calls. `interpreter`: the folder's ShippedInterpreter."""
    folder = interpreter.folder
    main = os.path.join(folder, *MODULE) + ".py"
    version = (3, interpreter.version.minor) if interpreter.version else None
    tree = parse(main, version) if os.path.isfile(main) else None
    entry = written_entry(tree) if tree is not None and not isinstance(tree, SyntaxFault) else None
    if entry is None:
        return
    module, function = entry
    top = module.split(".")[0]
    places, archives = runtime_places(interpreter)
    try:
        first = found_first(interpreter, places, top)
        if first is not None and not first[1]:
            findings.problem(MAIN_FILE, "it starts the module %s, but the interpreter finds %s first %s, so the "
                             "application's %s never runs; rename the application's module" % (
                                 module, top, first[0], top))
            return
        find = own_module_finder(folder, places)
        own = find(module)
        # from a package import a submodule: no binding of the package's needed.
        submodule = function is not None and own is not None and own[1] and find(module + "." + function)
    finally:
        for archive in archives:
            archive.close()
    source = own[0] if own else None
    if function is None or submodule or source is None or not source.endswith((".py", ".pyw")):
        return
    tree = parse(source, version)
    if not isinstance(tree, SyntaxFault) and binds(tree, function) is False:
        findings.problem(os.path.relpath(source, folder).replace(os.sep, "/"), "defines no %s, which %s calls as the "
                         "entry point %s:%s; name a function it defines" % (function, MAIN_FILE, module, function))
