"""velmarode ship with earlier releases: --previous (or previous-releases)
writes a delta from each, named by the signed feed and listed in
SHA256SUMS, no installer; an earlier release that cannot be the base of
one is refused in one line, before anything is made. The fixture project
and its runs are release_test.py's."""
import hashlib
import json
import os
import subprocess
import zipfile

import pytest

import release_test
from release_test import NAME, UPDATES, make_project, ship, update_key
from shipped_folder import copy_of_the_kit, read


@pytest.fixture(scope="module")
def kit(source_dir, tmp_path_factory):
    return copy_of_the_kit(source_dir, str(tmp_path_factory.mktemp("kit")))


@pytest.fixture(scope="module")
def first(kit, python_fixtures, tmp_path_factory):
    """Release 1.2.0 of the fixture project with updates, and its output folder."""
    top = tmp_path_factory.mktemp("deltas")
    update_key(kit, str(top / "update-key.pem"))
    project = make_project(str(top / "project"), python_fixtures, tool_lines=UPDATES)
    result = ship(kit, project)
    assert result.returncode == 0, result.stdout + result.stderr
    return project, os.path.join(project, "dist")


def next_version(project, version, main):
    path = os.path.join(project, "pyproject.toml")
    with open(path) as file:
        text = file.read().replace('version = "%s"' % release_test.VERSION, 'version = "%s"' % version)
    with open(path, "w") as file:
        file.write(text)
    with open(os.path.join(project, "Apps", "Velmarode", "main.py"), "w") as file:
        file.write(main)


def test_ship_with_a_previous_release_writes_the_delta_that_the_feed_names(first, kit, tmp_path):
    project, dist = first
    base = os.path.join(dist, "%s-1.2.0-win_amd64.zip" % NAME)
    next_version(project, "1.3.0", "print('Velmarode 1.3')\n")
    out = str(tmp_path / "out")
    result = ship(kit, project, "--out", out, "--previous", base)
    assert result.returncode == 0, result.stdout + result.stderr
    delta = "%s-1.2.0-to-1.3.0.delta" % NAME
    assert "ship: delta: %s, from %s 1.2.0 to 1.3.0" % (delta, NAME) in result.stdout, result.stdout
    data = read(os.path.join(out, delta))
    with open(os.path.join(out, "update.feed"), "rb") as file:
        feed = json.loads(file.read().partition(b"\n")[2])
    assert feed["deltas"] == [{"from": "1.2.0", "file": delta, "size": len(data),
                               "sha256": hashlib.sha256(data).hexdigest()}]
    with open(os.path.join(out, "SHA256SUMS")) as file:
        assert "%s  %s\n" % (hashlib.sha256(data).hexdigest(), delta) in file.read()
    assert subprocess.run(["sha256sum", "--strict", "-c", "SHA256SUMS"], cwd=out, capture_output=True).returncode == 0
    with zipfile.ZipFile(os.path.join(out, delta)) as archive:
        carried = json.loads(archive.read("delta.json"))["carried"]
    # What changed: the entry module, the version in the folder's settings and metadata, the uninstaller's list.
    assert "Apps/Velmarode/main.py" in carried and "uninstall.list" in carried and "python.exe" not in carried
    assert len(carried) < 12, carried


@pytest.mark.parametrize("tool_lines, options, said", [
    pytest.param([], ["--previous", "BASE"], "--previous goes with update-key and download-url", id="no updates"),
    pytest.param(UPDATES, ["--previous", "BASE"], "--previous BASE is Velmarode Demo 1.2.0, not older than this "
                 "release's 1.2.0", id="the same version"),
    pytest.param(UPDATES, ["--previous", "MISSING"], "--previous MISSING is no file", id="no file"),
    pytest.param(UPDATES + ['previous-releases = ["no-such.zip"]'], [],
                 'PYPROJECT: [tool.velmarode-launcher] previous-releases "no-such.zip" is no file', id="the key"),
])
def test_a_previous_release_that_cannot_be_a_base_is_refused_before_anything_is_made(first, kit, python_fixtures,
                                                                                     tmp_path, tool_lines, options,
                                                                                     said):
    base = os.path.join(first[1], "%s-1.2.0-win_amd64.zip" % NAME)
    update_key(kit, str(tmp_path / "update-key.pem"))
    project = make_project(str(tmp_path / "project"), python_fixtures, tool_lines=tool_lines)
    missing = str(tmp_path / "missing.zip")
    result = ship(kit, project, *[option.replace("BASE", base).replace("MISSING", missing) for option in options])
    lines = (result.stdout + result.stderr).splitlines()
    assert (result.returncode, len(lines)) == (1, 1), lines
    wanted = said.replace("PYPROJECT", os.path.join(project, "pyproject.toml")).replace("BASE", base).replace(
        "MISSING", missing)
    assert result.stderr.startswith("ship: " + wanted), lines
    assert not os.path.exists(os.path.join(project, "dist"))
