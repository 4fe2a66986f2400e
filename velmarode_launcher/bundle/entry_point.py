"""The application's own entry point, for a project that keeps its own
package layout: "module", run as python -m module runs it, or
"module:function", called, its return value the exit status as console
scripts treat it. The launcher always runs python -m Apps.Velmarode.main;
for such a project the bundle writes that module itself, a few lines that
start the entry, and ships the project's folder as it is beside it, so that
a traceback names the project's own files."""
import ast
import collections
import keyword
import os

from ..bounded_files import TEXT_BOUND, Unreadable, read_file
from ..check.entry_module import binds
from ..check.main_module import MODULE

# What is left out of the project's folder: a build tool's record of an
# editable install, whose stale version would answer importlib.metadata
# before the folder's own dist-info.
LEFT_OUT = (".egg-info", ".dist-info")
SOURCES = (".py", ".pyw")
MAIN_FILE = "/".join(MODULE) + ".py"


class Entry(collections.namedtuple("Entry", "module function")):
    """An entry point: the dotted `module`, and the dotted `function` in it
    (None: the module is run as python -m runs it)."""

    @property
    def text(self):
        return self.module + (":" + self.function if self.function else "")


def dotted(text):
    """Whether `text` is a dotted name of Python identifiers."""
    return all(part.isidentifier() and not keyword.iskeyword(part) for part in text.split("."))


def parse_entry(text):
    """The Entry that "module" or "module:function" names (spaces around the
    colon allowed, as entry points allow them), or None when it names
    none."""
    module, colon, function = text.partition(":")
    module, function = module.strip(), function.strip()
    if not module or not dotted(module) or colon and (not function or not dotted(function)):
        return None
    return Entry(module, function or None)


def module_fault(app, entry, shown_app=None):
    """Why the folder `app` (named `shown_app`; None: as given) does not
    hold the module that the Entry `entry` names, or None when it does."""
    shown_app = shown_app or app
    parts = entry.module.split(".")
    folder = app
    for depth, package in enumerate(parts[:-1]):
        folder = os.path.join(folder, package)
        if not os.path.isdir(folder):
            return "%s holds no package %s" % (shown_app, ".".join(parts[:depth + 1]))
    path = os.path.join(folder, parts[-1])
    shown = "/".join(parts)
    source = next((path + suffix for suffix in SOURCES if os.path.isfile(path + suffix)), None)
    if source is None and not os.path.isdir(path):
        return "%s holds no module %s (%s.py, or a package %s/)" % (shown_app, entry.module, shown, shown)
    if source is None and entry.function is None and not any(
            os.path.isfile(os.path.join(path, "__main__" + suffix)) for suffix in SOURCES):
        return ("%s is a package without __main__.py, which python -m cannot run; add %s/__main__.py, or name "
                "the function to call as %s:function" % (entry.module, shown, entry.module))
    return function_fault(entry, source or os.path.join(path, "__init__.py"), shown_app, app)


def function_fault(entry, source, shown_app, app):
    """Why the module's source file `source` does not define the entry's
    function, or None (also when it cannot be told: a star import, a
    module __getattr__, a submodule of that name, a file that is not read
    here)."""
    if entry.function is None or not os.path.isfile(source):
        return None
    first = entry.function.split(".")[0]
    package = os.path.dirname(source) if os.path.basename(source).startswith("__init__.") else None
    if package and (os.path.isdir(os.path.join(package, first)) or any(
            os.path.isfile(os.path.join(package, first + suffix)) for suffix in SOURCES)):
        return None  # from the package import its submodule
    try:
        tree = ast.parse(read_file(source, TEXT_BOUND, "the module"))
    except (Unreadable, SyntaxError, ValueError, RecursionError, MemoryError):
        return None  # the check names what keeps it from being imported
    if binds(tree, first) is not False:
        return None
    shown = os.path.join(shown_app, os.path.relpath(source, app)).replace(os.sep, "/")
    return "%s defines no %s, which the entry point calls; name a function it defines" % (shown, first)


def shipped_names(app):
    """The names at the top of the project's folder `app` that are shipped,
    sorted."""
    return sorted(name for name in os.listdir(app) if not (
        name.endswith(LEFT_OUT) and os.path.isdir(os.path.join(app, name))))


# Where the folder holds no compiled modules beside this one (Python writes
# them at the first start where the folder can be written, the setup program
# and the MSI as they install), as in an MSIX package, whose folder cannot be
# written, Python 3.8 and later keep them in the application's data folder,
# so that only the first start compiles.
CACHE_LINES = (
    "if (sys.version_info >= (3, 8) and sys.pycache_prefix is None and os.environ.get(\"LOCALAPPDATA\")\n"
    "        and not os.path.isdir(os.path.join(os.path.dirname(os.path.abspath(__file__)), \"__pycache__\"))):\n"
    "    sys.pycache_prefix = os.path.join(os.environ[\"LOCALAPPDATA\"], %r, %r)\n\n")
CACHE_FOLDER = "pycache"  # in %LOCALAPPDATA%\\NAME


def main_source(entry, name):
    """The text of Apps/Velmarode/main.py that starts the Entry `entry`, of
    the application NAME (`name`)."""
    cache = CACHE_LINES % (name, CACHE_FOLDER)
    if entry.function is None:
        return ('"""Runs %s as python -m %s runs it; written by the bundle."""\n'
                "import os\nimport runpy\nimport sys\n\n%s"
                "runpy.run_module(%r, run_name=\"__main__\", alter_sys=True)\n" % (
                    entry.module, entry.module, cache, entry.module))
    first, _, rest = entry.function.partition(".")
    return ('"""Calls %s, its return value the exit status; written by the bundle."""\n'
            "import os\nimport sys\n\n%s"
            "from %s import %s as entry_point\n\n"
            "sys.exit(entry_point%s())\n" % (entry.text, cache, entry.module, first, "." + rest if rest else ""))
