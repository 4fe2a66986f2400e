"""The application's imports as the check reads them: from the main module
through the application's own modules, each import judged found or not,
at the top level (a problem when not found) or guarded (a warning). One
application per case, written in a temporary folder; the interpreter's
modules are a fixed set."""
import os

import pytest

from velmarode_launcher.check import imports
from shipped_folder import write

# What the stand-in interpreter finds besides the application's own modules.
INTERPRETER_MODULES = {"os", "sys", "json", "importlib", "numpy", "typing", "contextlib"}


def own_module_finder(folder):
    """The application's modules in `folder`, found as Python's path finder
    finds source modules and packages (the test's own oracle)."""
    def own_module(name):
        path = os.path.join(folder, *name.split("."))
        if os.path.isdir(path):
            init = os.path.join(path, "__init__.py")
            return (init if os.path.isfile(init) else None), True
        if os.path.isfile(path + ".py"):
            return path + ".py", False
        return None
    return own_module


class Recorded:
    def __init__(self):
        self.lines = []

    def problem(self, where, text):
        self.lines.append("problem: %s: %s" % (where, text))

    def warning(self, where, text):
        self.lines.append("warning: %s: %s" % (where, text))


def scan(folder, files, version=(3, 8)):
    """The records and finding lines of an application; the folder's Python
    is 3.8 unless said, no newer than any Python that runs the check."""
    for relative, text in files.items():
        write(os.path.join(folder, relative), text)
    own_module = own_module_finder(folder)
    found = lambda name: name in INTERPRETER_MODULES or own_module(name) is not None  # noqa: E731
    records, faults = imports.application_imports("Apps.Velmarode.main", own_module, found, version)
    recorded = Recorded()
    imports.report(records, faults, recorded, imports.relative_to(folder), "%d.%d" % version)
    return records, recorded.lines


MAIN = "Apps/Velmarode/main.py"
HELPERS = "Apps/Velmarode/helpers.py"

# (the application's files, the findings: each its start and further words)
CASES = {
    "tkinter at the top level": ({MAIN: "import os\nimport tkinter\n"}, [
        ("problem: Apps/Velmarode/main.py: line 2: imports tkinter, which the interpreter does not find",
         "ModuleNotFoundError", "the embeddable distribution has no tkinter", "Python 3.8")]),
    "a tkinter submodule at the top level": ({MAIN: "from tkinter import ttk\n"}, [
        ("problem: Apps/Velmarode/main.py: line 1: imports tkinter,", "has no tkinter")]),
    "tkinter under try/except ImportError": ({MAIN: "try:\n    import tkinter\nexcept ImportError:\n    pass\n"}, [
        ("warning: Apps/Velmarode/main.py: line 2: imports tkinter (under try/except ImportError)",
         "has no tkinter")]),
    "tkinter under a bare except": ({MAIN: "try:\n    import tkinter\nexcept:\n    pass\n"}, [
        ("warning: Apps/Velmarode/main.py: line 2: imports tkinter (under try/except ImportError)",)]),
    "tkinter under contextlib.suppress(ImportError)": (
        {MAIN: "import contextlib\nwith contextlib.suppress(ImportError):\n    import tkinter\n"}, [
            ("warning: Apps/Velmarode/main.py: line 3: imports tkinter (under try/except ImportError)",)]),
    "tkinter under a try that catches something else": (
        {MAIN: "try:\n    import tkinter\nexcept KeyError:\n    pass\n"}, [
            ("problem: Apps/Velmarode/main.py: line 2: imports tkinter,",)]),
    "tkinter in the handler of a failed import": (
        {MAIN: "try:\n    import gi\nexcept ImportError:\n    import tkinter\n"}, [
            ("warning: Apps/Velmarode/main.py: line 2: imports gi (under try/except ImportError)",),
            ("problem: Apps/Velmarode/main.py: line 4: imports tkinter,",)]),
    "tkinter inside a function": ({MAIN: "def show():\n    import tkinter\n"}, [
        ("warning: Apps/Velmarode/main.py: line 2: imports tkinter (inside a function)",)]),
    "tkinter in a method": ({MAIN: "class Window:\n    def show(self):\n        import tkinter\n"}, [
        ("warning: Apps/Velmarode/main.py: line 3: imports tkinter (inside a function)",)]),
    "under a test of sys.platform, both branches": (
        {MAIN: "import sys\nif sys.platform == 'win32':\n    import winstuff\nelse:\n    import termios\n"}, [
            ("warning: Apps/Velmarode/main.py: line 3: imports winstuff (under a test of the platform",),
            ("warning: Apps/Velmarode/main.py: line 5: imports termios (under a test of the platform",)]),
    "under a test of sys.version_info": (
        {MAIN: "import sys\nif sys.version_info >= (3, 11):\n    import tomllib\n"}, [
            ("warning: Apps/Velmarode/main.py: line 3: imports tomllib (under a test of the platform",)]),
    "under a test of os.name": ({MAIN: "import os\nif os.name == 'posix':\n    import pwd\n"}, [
        ("warning: Apps/Velmarode/main.py: line 3: imports pwd (under a test",)]),
    "under an if on something else": ({MAIN: "DEBUG = True\nif DEBUG:\n    import tkinter\n"}, [
        ("problem: Apps/Velmarode/main.py: line 3: imports tkinter,",)]),
    "under TYPE_CHECKING, which never runs": (
        {MAIN: "from typing import TYPE_CHECKING\nif TYPE_CHECKING:\n    import tkinter\n"}, []),
    "a missing third-party package": ({MAIN: "import json\n\nimport requests.adapters\n"}, [
        ("problem: Apps/Velmarode/main.py: line 3: imports requests, which the interpreter does not find",
         "add the distribution that provides it to the requirements")]),
    "a third-party package found, judged only to the package": ({MAIN: "import numpy.linalg.nothere\n"}, []),
    "from __future__": ({MAIN: "from __future__ import annotations\n"}, []),
    "a sub-module importing a missing module": (
        {MAIN: "from Apps.Velmarode import helpers\n", HELPERS: "import os\nimport yaml\n"}, [
            ("problem: Apps/Velmarode/helpers.py: line 2: imports yaml,",)]),
    "a sub-module imported relatively": (
        {MAIN: "from . import helpers\n", HELPERS: "import yaml\n"}, [
            ("problem: Apps/Velmarode/helpers.py: line 1: imports yaml,",)]),
    "a sub-module's relative import of a module of the package": (
        {MAIN: "from .helpers import tool\n", HELPERS: "from .tools import tool\n",
         "Apps/Velmarode/tools.py": "import yaml\n"}, [
            ("problem: Apps/Velmarode/tools.py: line 1: imports yaml,",)]),
    "a sub-module imported only inside a function": (
        {MAIN: "def later():\n    import Apps.Velmarode.helpers\n", HELPERS: "import yaml\n"}, [
            ("warning: Apps/Velmarode/helpers.py: line 1: imports yaml (inside a function)",)]),
    "a sub-module imported inside a function and at the top level": (
        {MAIN: "def later():\n    from . import helpers\nfrom . import helpers\n", HELPERS: "import yaml\n"}, [
            ("problem: Apps/Velmarode/helpers.py: line 1: imports yaml,",)]),
    "a package's __init__ runs with its sub-module": (
        {MAIN: "import Apps.tools.fast\n", "Apps/tools/__init__.py": "import yaml\n", "Apps/tools/fast.py": ""}, [
            ("problem: Apps/tools/__init__.py: line 1: imports yaml,",)]),
    "a module the application imports but does not ship": ({MAIN: "import Apps.Velmarode.nothere\n"}, [
        ("problem: Apps/Velmarode/main.py: line 1: imports Apps.Velmarode.nothere,",
         "ship the module in the folder, or correct the import")]),
    "a name from the application's package that is no module": (
        {MAIN: "from Apps.Velmarode import VERSION\n", "Apps/Velmarode/__init__.py": "VERSION = 1\n"}, []),
    "a relative import above the top package": ({MAIN: "from .... import far\n"}, [
        ("problem: Apps/Velmarode/main.py: line 1: imports ....,", "above the application's top package")]),
    "a relative import one level above the top package": ({MAIN: "from ... import x\n"}, [
        ("problem: Apps/Velmarode/main.py: line 1: imports ...,", "attempted relative import beyond top-level")]),
    "a relative import of a module above the top package": ({MAIN: "from ...os import path\n"}, [
        ("problem: Apps/Velmarode/main.py: line 1: imports ...os,", "above the application's top package")]),
    "__import__ with a constant level is relative": ({MAIN: "__import__('os', globals(), locals(), [], 1)\n"}, [
        ("problem: Apps/Velmarode/main.py: line 1: imports Apps.Velmarode.os,",)]),
    "__import__ with a computed level, not judged": ({MAIN: "__import__('yaml', None, None, [], depth)\n"}, []),
    "a name from a namespace package that is no submodule": ({MAIN: "from . import nothere\n"}, [
        ("problem: Apps/Velmarode/main.py: line 1: imports Apps.Velmarode.nothere, which is no module",
         "cannot import name 'nothere'")]),
    "a name from a package whose __init__.py holds only a docstring": (
        {MAIN: "from . import nothere\n", "Apps/Velmarode/__init__.py": '"""The package."""\n'}, [
            ("problem: Apps/Velmarode/main.py: line 1: imports Apps.Velmarode.nothere, which is no module",)]),
    "a name that the package's __init__.py imports": (
        {MAIN: "from . import path\n", "Apps/Velmarode/__init__.py": "from os import path\n"}, []),
    "importlib.import_module with a constant name": (
        {MAIN: "import importlib\nimportlib.import_module('yaml')\n"}, [
            ("problem: Apps/Velmarode/main.py: line 2: imports yaml,",)]),
    "importlib.import_module with a computed name, not judged": (
        {MAIN: "import importlib\nname = 'ya' + 'ml'\nimportlib.import_module(name)\n"}, []),
    "a syntax error in the main module": ({MAIN: "import os\ndef broken(:\n"}, [
        ("problem: Apps/Velmarode/main.py: line 2: ", "cannot compile it", "SyntaxError")]),
    "a syntax error in a sub-module": ({MAIN: "from . import helpers\n", HELPERS: "x = 1\n\nif x\n"}, [
        ("problem: Apps/Velmarode/helpers.py: line 3: ", "SyntaxError")]),
    "a module never imported is not read": ({MAIN: "import os\n", HELPERS: "import yaml\n"}, []),
    "the main module as a package": (
        {"Apps/Velmarode/main/__init__.py": "", "Apps/Velmarode/main/__main__.py": "import yaml\n"}, [
            ("problem: Apps/Velmarode/main/__main__.py: line 1: imports yaml,",)]),
}


@pytest.mark.parametrize("case", list(CASES))
def test_findings(tmp_path, case):
    files, expected = CASES[case]
    _, lines = scan(str(tmp_path), files)
    assert len(lines) == len(expected) and all(
        line.startswith(want[0]) and all(words in line for words in want[1:])
        for line, want in zip(lines, expected)), lines


@pytest.mark.parametrize("source, version, expected", [
    pytest.param("if (n := 1):\n    pass\n", (3, 7), "problem: Apps/Velmarode/main.py: line 1: ",
                 id="a 3.8 construct in a 3.7 folder"),
    pytest.param("if (n := 1):\n    pass\n", (3, 8), None, id="the same in a 3.8 folder"),
    pytest.param("def broken(:\n", (3, 99), "warning: Apps/Velmarode/main.py: line 1: ",
                 id="a folder newer than the Python that reads it"),
])
def test_the_grammar_is_the_folders_pythons(tmp_path, source, version, expected):
    _, lines = scan(str(tmp_path), {MAIN: source}, version)
    assert lines == ([] if expected is None else [line for line in lines if line.startswith(expected)]) and \
        len(lines) == (0 if expected is None else 1), lines


def test_records_say_where_what_and_how(tmp_path):
    records, _ = scan(str(tmp_path), {MAIN: "import os\ndef f():\n    import tkinter\n"})
    assert [(os.path.basename(record.file), record.line, record.module, record.guard, record.found)
            for record in records] == [("main.py", 1, "os", None, True),
                                       ("main.py", 3, "tkinter", "inside a function", False)]


@pytest.mark.parametrize("source, at_top_level", [
    ("import tkinter\n", True),
    ("from tkinter import ttk\n", True),
    ("def f():\n    import tkinter\n", False),
    ("import os\n", False),
])
def test_whether_tkinter_is_imported_at_the_top_level(tmp_path, source, at_top_level):
    records, _ = scan(str(tmp_path), {MAIN: source})
    assert imports.imports_at_top_level(records, "tkinter") is at_top_level


@pytest.mark.parametrize("source, module, held", [
    ("import numpy\n", "numpy.linalg._umath", True),
    ("import numpy\n", "numpy", True),
    ("import numpy\n", "numpyx", None),
    ("def f():\n    import numpy\n", "numpy.core", False),
    ("import json\n", "numpy.core", None),
])
def test_whether_an_extension_module_is_imported(tmp_path, source, module, held):
    records, _ = scan(str(tmp_path), {MAIN: source})
    assert imports.holds_imported(records, module) is held
