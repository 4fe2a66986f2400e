"""The import statements of one module of the application, read from its
source with ast and never run: each with the guard that may keep it from
running (inside a function, under try/except ImportError, under a test of
the platform or the version), and the imports by a constant name through
importlib.import_module and __import__; the source read with the grammar of
the folder's Python where this one knows it."""
import ast
import collections
import hashlib
import os
import sys

from ..bounded_files import TEXT_BOUND, Unreadable, read_file

# An application module that Python cannot compile; not certain when the
# folder's Python is newer than the one reading it, whose grammar may lack
# what the newer one accepts. `line` is None for a module that is not read
# at all (`text` then says why, whole).
SyntaxFault = collections.namedtuple("SyntaxFault", "file line text certain")

# Why an import may not run.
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


def module_imports(path, version):
    """The import statements of the module (statements() of its whole
    tree), or its SyntaxFault; `version` as parse() takes it. A source of
    the same bytes read before with the same grammar is not parsed again:
    a release reads the project's modules, then the folder's copies."""
    source = read_source(path)
    if not isinstance(source, bytes):
        return source if isinstance(source, SyntaxFault) else []
    key = (hashlib.sha256(source).digest(), version)
    if key not in read_before:
        tree = parse_source(source, path, version)
        if isinstance(tree, SyntaxFault):
            return tree  # not kept: it names its file
        read_before[key] = list(statements(tree.body, None))
    return read_before[key]


read_before = {}  # {(SHA-256 of a source, version): its import statements}


def read_source(path):
    """The module's bytes; an empty tree for no regular file (the check
    names what it is), a SyntaxFault for one that cannot be read."""
    try:
        return read_file(path, TEXT_BOUND, "the module")
    except Unreadable as error:
        if not os.path.isfile(path):
            return ast.Module(body=[], type_ignores=[])
        large = os.path.getsize(path) > TEXT_BOUND
        return SyntaxFault(path, None, "%s, so its imports are not judged; %s" % (
            error.reason.replace("such a file can be", "the check reads of a module"),
            "split it into smaller modules" if large else "make it readable"), True)


def parse(path, version):
    """The module's tree, or a SyntaxFault. The source is read with the
    grammar of the folder's Python where this Python knows it."""
    source = read_source(path)
    return parse_source(source, path, version) if isinstance(source, bytes) else source


def parse_source(source, path, version):
    """parse() of the module's bytes, read from `path`."""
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
