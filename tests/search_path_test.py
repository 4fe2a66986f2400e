"""The search-path model's answer to "will the interpreter find this
dotted name": packages, modules, namespace portions and archives."""
import zipfile

import pytest

from ship.check.search_path import Place, finds_in


@pytest.fixture
def places(tmp_path):
    """A folder with a module, a package, a namespace portion, and an
    archive holding another package."""
    (tmp_path / "alone.py").write_text("")
    (tmp_path / "pkg").mkdir()
    (tmp_path / "pkg" / "__init__.py").write_text("")
    (tmp_path / "pkg" / "sub.py").write_text("")
    (tmp_path / "ns" / "inner").mkdir(parents=True)
    (tmp_path / "ns" / "inner" / "__init__.py").write_text("")
    with zipfile.ZipFile(tmp_path / "lib.zip", "w") as archive:
        archive.writestr("zipped/__init__.py", "")
        archive.writestr("zipped/part.py", "")
    archive = zipfile.ZipFile(tmp_path / "lib.zip")
    yield [Place(disk=str(tmp_path)), Place(archive=archive)]
    archive.close()


@pytest.mark.parametrize("name, found", [
    ("alone", True), ("pkg", True), ("pkg.sub", True), ("ns.inner", True), ("zipped.part", True),
    ("missing", False), ("pkg.missing", False), ("zipped.missing", False),
    # A module is no package: nothing is found below it, not even its own name.
    ("alone.alone", False), ("alone.other", False), ("pkg.sub.sub", False),
])
def test_a_dotted_name_is_found_as_python_finds_it(places, name, found):
    assert finds_in(places, name) is found
