"""Tcl/Tk 9's layout, as Python's Windows builds use it from 3.14.7 on:
tcl90.dll and tcl9tk90.dll carry their script libraries as a zip appended
to the DLL, and no tcl folder need hold init.tcl and tk.tcl. The check and
the bundle take a DLL that carries its library as that library, and say
"Can't find a usable ..." only when neither a folder nor the DLL holds it.

The DLLs are the stand-ins built under those names (tests/bundle_fixture/
tk9), to which the zip is appended here."""
import os
import shutil
import zipfile

import pytest

from conftest import built
from shipped_folder import files_below, read, write
from velmarode_launcher.bundle import tkinter as tkinter_bundle
from velmarode_launcher.check.tkinter_parts import check_tkinter_parts
from velmarode_launcher.errors import Refusal

TK9 = ("_tkinter.pyd", "tcl90.dll", "tcl9tk90.dll")
# Where Tcl's and Tk's builds put their scripts in the zip.
CARRIED = {"tcl90.dll": "tcl_library/init.tcl", "tcl9tk90.dll": "tk_library/tk.tcl"}


@pytest.fixture(scope="module")
def tk9(python_fixtures):
    for name in TK9:
        built(os.path.join("tests", "bundle_fixture", "tk9", name))
    return os.path.join(python_fixtures, "tk9")


def parts(tk9, folder, carried, tcl_folder=()):
    """_tkinter.pyd and the DLLs in `folder`, the DLLs named in `carried`
    with their script library appended as a zip; the scripts named in
    `tcl_folder` in a tcl folder beside them."""
    for name in TK9:
        write(os.path.join(folder, name), read(os.path.join(tk9, name)))
        if name in carried:
            with zipfile.ZipFile(os.path.join(folder, name), "a") as archive:
                archive.writestr(CARRIED[name], "# the library's start-up script\n")
                archive.writestr(os.path.dirname(CARRIED[name]) + "/encoding/cp1252.enc", "")
    for script in tcl_folder:
        write(os.path.join(folder, "tcl", script), "")
    return folder


@pytest.mark.parametrize("carried, tcl_folder, missing", [
    (("tcl90.dll", "tcl9tk90.dll"), (), []),
    (("tcl90.dll",), ("tk9.0/tk.tcl",), []),
    (("tcl90.dll",), (), ["tcl/tk9.0/tk.tcl"]),
    ((), ("tcl9.0/init.tcl",), ["tcl/tk9.0/tk.tcl"]),
    ((), (), ["tcl/tcl9.0/init.tcl", "tcl/tk9.0/tk.tcl"]),
], ids=["both carried", "Tk's in the folder", "Tk's in neither", "Tcl's in the folder only", "none"])
def test_the_check_takes_a_dll_that_carries_its_library(tk9, tmp_path, carried, tcl_folder, missing):
    folder = parts(tk9, str(tmp_path / "shipped"), carried, tcl_folder)
    write(os.path.join(folder, "tkinter", "__init__.py"), "")
    modules = {"tkinter": os.path.join(folder, "tkinter"), "_tkinter": os.path.join(folder, "_tkinter.pyd")}
    said = []
    check_tkinter_parts(folder, modules.get, lambda where, text: said.append((where, text)))
    assert [where for where, _ in said] == missing
    assert all("Can't find a usable %s" % os.path.basename(where) in text for where, text in said)


def installation(tk9, folder, carried):
    """A Windows installation's layout of Python 3.12 with Tcl/Tk 9: DLLs and
    Lib\\tkinter, and no tcl folder."""
    parts(tk9, os.path.join(folder, "DLLs"), carried)
    write(os.path.join(folder, "Lib", "tkinter", "__init__.py"), "")
    return folder


@pytest.fixture
def interpreter(tmp_path, python_fixtures):
    folder = str(tmp_path / "interpreter")
    os.makedirs(folder)
    for name in ("python.exe", "python312.dll", "python312.zip"):
        shutil.copyfile(os.path.join(python_fixtures, name), os.path.join(folder, name))
    return folder


def test_the_bundle_stages_tk9_without_a_tcl_folder(tk9, tmp_path, interpreter):
    source = installation(tk9, str(tmp_path / "parts"), ("tcl90.dll", "tcl9tk90.dll"))
    os.makedirs(str(tmp_path / "work"))
    staged, tcl_version, _, _ = tkinter_bundle.stage(source, str(tmp_path / "work"), interpreter, "python312.dll",
                                                     "3.12")
    assert tcl_version == "9.0"
    assert files_below(staged) == ["_tkinter.pyd", "tcl90.dll", "tcl9tk90.dll", "tkinter/__init__.py"]


def test_the_bundle_refuses_tk9_whose_dll_carries_no_library(tk9, tmp_path, interpreter):
    source = installation(tk9, str(tmp_path / "parts"), ("tcl90.dll",))
    os.makedirs(str(tmp_path / "work"))
    with pytest.raises(Refusal, match=r"tcl/tk9\.0/tk\.tcl is missing \(for tcl9tk90\.dll\), so Tk could not start "
                                      r"\(\"Can't find a usable tk\.tcl\"\); nor does the DLL carry it in an appended "
                                      r"zip$"):
        tkinter_bundle.stage(source, str(tmp_path / "work"), interpreter, "python312.dll", "3.12")
