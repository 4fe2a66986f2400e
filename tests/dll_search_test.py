"""The DLLs that extension modules import, looked up as Windows' loader
finds them. The modules are the fixtures built with mingw-w64: usesdll
imports the stand-in libstandin.dll, _msi imports Cabinet.dll and msi.dll
as Python's own does, cppext imports msvcp140.dll."""
import os
import shutil

import pytest

from conftest import built
from velmarode_launcher.check import dll_search
from shipped_folder import write

SITE = "Lib/site-packages/"
USES_DLL = "usesdll.cp312-win_amd64.pyd"


@pytest.fixture(scope="module")
def fixtures():
    return os.path.dirname(built(os.path.join("tests", "bundle_fixture", USES_DLL)))


def record(*paths):
    return "".join("%s,sha256=x,1\n" % path for path in paths)


# (files: path in the folder -> fixture file or text, the extension module,
# the system DLLs named, the missing DLLs as (name, importer))
CASES = {
    "the DLL beside the module": ({SITE + USES_DLL: USES_DLL, SITE + "libstandin.dll": "libstandin.dll"},
                                  SITE + USES_DLL, [], []),
    "the DLL beside the interpreter": ({SITE + USES_DLL: USES_DLL, "libstandin.dll": "libstandin.dll"},
                                       SITE + USES_DLL, [], []),
    "the DLL in the package's .libs folder": (
        {SITE + "usesdll/" + USES_DLL: USES_DLL, SITE + "usesdll.libs/libstandin.dll": "libstandin.dll"},
        SITE + "usesdll/" + USES_DLL, [], []),
    "the DLL in a .libs folder of the distribution's RECORD": (
        {SITE + "usesdll/" + USES_DLL: USES_DLL, SITE + "uses_dll-1.0.libs/libstandin.dll": "libstandin.dll",
         SITE + "uses_dll-1.0.dist-info/RECORD": record("usesdll/" + USES_DLL, "uses_dll-1.0.libs/libstandin.dll")},
        SITE + "usesdll/" + USES_DLL, [], []),
    "the DLL in another distribution's .libs folder": (
        {SITE + USES_DLL: USES_DLL, SITE + "other.libs/libstandin.dll": "libstandin.dll"},
        SITE + USES_DLL, [], [("libstandin.dll", SITE + USES_DLL)]),
    "the DLL in another folder of the search path": (
        {SITE + USES_DLL: USES_DLL, "Lib/libstandin.dll": "libstandin.dll"},
        SITE + USES_DLL, [], [("libstandin.dll", SITE + USES_DLL)]),
    "the DLL missing": ({SITE + USES_DLL: USES_DLL}, SITE + USES_DLL, [], [("libstandin.dll", SITE + USES_DLL)]),
    "the DLL missing, named as a system DLL": ({SITE + USES_DLL: USES_DLL}, SITE + USES_DLL, ["LIBSTANDIN.DLL"], []),
    "the DLL beside it needing one that is missing": (
        {SITE + USES_DLL: USES_DLL, SITE + "libstandin.dll": "cppext.cp312-win_amd64.pyd"},
        SITE + USES_DLL, [], [("msvcp140.dll", SITE + "libstandin.dll")]),
    "Windows' Cabinet.dll and msi.dll": ({"_msi.pyd": "_msi.pyd"}, "_msi.pyd", [], []),
    "msvcp140.dll missing": ({SITE + "cppext.pyd": "cppext.cp312-win_amd64.pyd"}, SITE + "cppext.pyd", [],
                             [("msvcp140.dll", SITE + "cppext.pyd")]),
    "msvcp140.dll shipped beside the interpreter": (
        {SITE + "cppext.pyd": "cppext.cp312-win_amd64.pyd", "msvcp140.dll": "libstandin.dll"},
        SITE + "cppext.pyd", [], []),
}


@pytest.mark.parametrize("case", list(CASES))
def test_missing_dlls(fixtures, tmp_path, case):
    files, extension, system, expected = CASES[case]
    folder = str(tmp_path)
    for relative, source in files.items():
        path = os.path.join(folder, relative)
        if source.endswith((".pyd", ".dll")):
            os.makedirs(os.path.dirname(path), exist_ok=True)
            shutil.copyfile(os.path.join(fixtures, source), path)
        else:
            write(path, source)
    module = os.path.splitext(os.path.relpath(os.path.join(folder, extension), os.path.join(folder, SITE)))[0]
    libs = dll_search.distribution_folders(os.path.join(folder, SITE), module.replace(os.sep, ".").split(".cp")[0])
    missing = dll_search.missing_dlls(os.path.join(folder, extension), folder, libs, system)
    assert [(each.dll, os.path.relpath(each.importer, folder)) for each in missing] == expected
