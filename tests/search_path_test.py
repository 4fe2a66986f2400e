"""The search-path model's answer to "will the interpreter find this
dotted name": packages, modules, namespace portions and archives."""
import zipfile

import pytest

from velmarode_launcher.check.search_path import Place, finds_in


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


def test_each_folder_is_listed_once_however_many_modules_are_looked_up(tmp_path, monkeypatch):
    """The check of an application of many modules looks each one up in
    every folder of the search path: the folders are listed once, not once
    per lookup (which made the check's time grow with the square)."""
    from velmarode_launcher.check import imports, search_path
    package = tmp_path / "Apps" / "Velmarode"
    package.mkdir(parents=True)
    (package / "main.py").write_text("".join("from . import m%03d\n" % number for number in range(300)))
    for number in range(300):
        (package / ("m%03d.py" % number)).write_text("import json\n")
    listed = []
    for name in ("scandir", "listdir"):
        lister = getattr(search_path.os, name)
        monkeypatch.setattr(search_path.os, name, lambda path, lister=lister: listed.append(path) or lister(path))
    listing = search_path.Listing()
    places = [Place(disk=str(tmp_path), listing=listing)]
    records, _ = imports.application_imports("Apps.Velmarode.main", imports.own_module_finder(str(tmp_path), places),
                                             lambda name: finds_in(places, name))
    assert len([record for record in records if record.module == "json"]) == 300
    assert sorted(listed) == sorted(set(listed)) and len(listed) <= 4, listed
