"""The shipping kit as one package: `python -m velmarode_launcher COMMAND` from a copy's
top folder or with PYTHONPATH set to it, as on Windows; the wrappers in
scripts/ find the checkout's kit from any folder; no module edits sys.path."""
import glob
import os
import subprocess
import sys

import pytest

from velmarode_launcher.__main__ import COMMANDS


@pytest.mark.parametrize("from_top", [pytest.param(True, id="from the top folder"),
                                      pytest.param(False, id="with PYTHONPATH")])
def test_help_lists_every_command(source_dir, tmp_path, from_top):
    environment = dict(os.environ) if from_top else dict(os.environ, PYTHONPATH=source_dir)
    result = subprocess.run([sys.executable, "-m", "velmarode_launcher", "--help"], capture_output=True, text=True,
                            cwd=source_dir if from_top else str(tmp_path), env=environment)
    assert (result.returncode, result.stderr) == (0, ""), result.stderr
    first_words = [line.split()[0] for line in result.stdout.splitlines() if line.strip()]
    listed = [word for word in first_words if word in COMMANDS]
    assert result.stdout.startswith("usage: ") and listed == list(COMMANDS), result.stdout


@pytest.mark.parametrize("arguments, said", [
    pytest.param([], "required: COMMAND", id="no command"),
    pytest.param(["frobnicate"], "invalid choice: 'frobnicate'", id="unknown command"),
])
def test_a_missing_or_unknown_command_is_a_usage_error(source_dir, arguments, said):
    result = subprocess.run([sys.executable, "-m", "velmarode_launcher"] + arguments, capture_output=True, text=True,
                            cwd=source_dir)
    lines = result.stderr.splitlines()
    assert (result.returncode, result.stdout, len(lines)) == (2, "", 2), result.stderr
    assert lines[0].startswith("usage: ") and lines[1].startswith("python3 -m velmarode_launcher: ") and said in lines[1], lines


def test_the_wrappers_run_the_checkout_kit_from_a_folder_holding_another(source_dir, tmp_path):
    """A user's own velmarode_launcher package in the current folder is not the kit."""
    (tmp_path / "velmarode_launcher").mkdir()
    (tmp_path / "velmarode_launcher" / "__init__.py").write_text("")
    (tmp_path / "velmarode_launcher" / "__main__.py").write_text("print('not the kit')\n")
    result = subprocess.run([os.path.join(source_dir, "scripts", "check-bundle"), "."], capture_output=True,
                            text=True, cwd=str(tmp_path))
    assert "not the kit" not in result.stdout, result.stdout
    assert result.returncode == 1 and result.stdout.splitlines()[-1].startswith("check-bundle: "), result.stdout


def test_no_module_of_the_kit_edits_sys_path(source_dir):
    editing = []
    for path in sorted(glob.glob(os.path.join(source_dir, "ship", "**", "*.py"), recursive=True)):
        with open(path) as file:
            if "sys.path" in file.read():
                editing.append(os.path.basename(path))
    assert editing == []
