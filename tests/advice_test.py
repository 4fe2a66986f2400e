"""What a refusal advises where the first hour with the kit met advice that
pointed the wrong way: an application that imports tkinter when
tkinter = false leaves it out, and one that imports velmarode_update before
its updates are set up. Each through scripts/ship of a copy of the kit."""
import os

import pytest

from release_test import make_project, ship
from shipped_folder import copy_of_the_kit


@pytest.fixture(scope="module")
def kit(source_dir, tmp_path_factory):
    return copy_of_the_kit(source_dir, str(tmp_path_factory.mktemp("kit")))


@pytest.mark.parametrize("main, tool_lines, said", [
    ("import tkinter\n", ["tkinter = false"],
     "ship: %s: [tool.velmarode-launcher] tkinter = false leaves it out: Apps/Velmarode/main.py, line 1, imports "
     "tkinter, which Python's embeddable distribution leaves out; name tkinter's parts with tkinter = \"PATH\""),
    ("import tkinter\n", [],
     "ship: %s: [tool.velmarode-launcher] tkinter is missing: Apps/Velmarode/main.py, line 1, imports tkinter"),
    ("import velmarode_update\n", [],
     "line 1: imports velmarode_update, which the interpreter does not find, so the application stops there with "
     "ModuleNotFoundError; it is the kit's update module, which a release adds to the folder once "
     "[tool.velmarode-launcher] gives update-key and download-url"),
], ids=["tkinter left out by the key", "tkinter not named", "update module before updates"])
def test_the_advice_names_the_key_that_leads_there(kit, python_fixtures, tmp_path, main, tool_lines, said):
    project = make_project(str(tmp_path / "project"), python_fixtures, tool_lines=tool_lines)
    with open(os.path.join(project, "Apps", "Velmarode", "main.py"), "w") as file:
        file.write(main)
    result = ship(kit, project, "--out", str(tmp_path / "out"))
    last = result.stderr.splitlines()[-1] if result.stderr else ""
    expected = said % os.path.join(project, "pyproject.toml") if "%s" in said else said
    # A refusal's line is the last; the check's problem is its line, before the verdict.
    assert result.returncode == 1 and (expected in last or "problem: Apps/Velmarode/main.py: " + expected in
                                       [line.strip() for line in result.stdout.splitlines()]), result.stdout + result.stderr
    assert "add the distribution" not in result.stdout + result.stderr
