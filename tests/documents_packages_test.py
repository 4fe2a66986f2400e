"""The file types, URL schemes and start at sign-in in the other formats:
the MSI's tables (read with msiinfo, per user and per machine), the MSIX
manifest (unpacked by Microsoft's reader, ../shared/makemsix), and winget's
installer manifest (checked against its published schema); and the folder's
check, which requires the pythonw.exe that the registrations start."""
import os
import re
import shutil
import subprocess
import xml.etree.ElementTree as ElementTree
from types import SimpleNamespace

import pytest

from msix_test import unpack
from publishing_test import SCHEMAS, assert_valid, validator
from shipped_folder import bundled, quietly
from velmarode_launcher.check.verdict import check
from velmarode_launcher.errors import Refusal
from velmarode_launcher.installers.associations import Associations, FileType
from velmarode_launcher.installers.msi import make_msi
from velmarode_launcher.installers.msix import make_msix
from velmarode_launcher.publish.winget import Plan, installer_entries, manifests

NAME = "Velmarode Notes"
PROGID = "VelmarodeNotes.notes"
COMMAND = '"[INSTALLDIR]pythonw.exe" -m Apps.Velmarode.main "%1"'
WINDOWS_PYTHON = os.environ.get("LAUNCHER_TEST_WINDOWS_PYTHON")
ASSOCIATIONS = Associations([FileType(".notes", "Notes [draft] document", content_type="application/x-notes")],
                            ["notes"], start_on_login=True)
ROOTS = {"HKCU": "1", "HKLM": "2"}

pytestmark = pytest.mark.skipif(not WINDOWS_PYTHON, reason=(
    "LAUNCHER_TEST_WINDOWS_PYTHON does not name Python's embeddable distribution for 64-bit Windows: the "
    "registrations need its pythonw.exe"))


@pytest.fixture(scope="module")
def work(tmp_path_factory):
    return str(tmp_path_factory.mktemp("documents-packages"))


@pytest.fixture(scope="module")
def folder(launcher, work):
    folder = bundled(WINDOWS_PYTHON, launcher, os.path.join(work, "app"), os.path.join(work, NAME), NAME,
                     "import velmarode_instance\n", one_instance=True)
    return folder


def table(package, name):
    """The table's rows as lists of columns."""
    exported = subprocess.run(["msiinfo", "export", package, name], capture_output=True, text=True, check=True)
    return [line.split("\t") for line in exported.stdout.splitlines()[3:] if line]


@pytest.fixture(scope="module", params=[False, True], ids=["per-user", "per-machine"])
def msi(request, folder, work):
    out = os.path.join(work, "per-machine.msi" if request.param else "per-user.msi")
    quietly(make_msi, folder, NAME, "1.0", out, per_machine=request.param, checked=True, associations=ASSOCIATIONS)
    return out, "HKLM" if request.param else "HKCU"


def test_the_msi_registers_in_its_registry_table(msi):
    package, root = msi
    values = {(row[2], row[3]): (row[1], row[4]) for row in table(package, "Registry")}
    progid = "Software\\Classes\\" + PROGID
    assert values[(progid, "")] == (ROOTS[root], "Notes [\\[]draft[\\]] document")
    assert values[(progid + "\\shell\\open\\command", "")] == (ROOTS[root], COMMAND)
    assert values[(progid + "\\DefaultIcon", "")] == (ROOTS[root], "[INSTALLDIR]%s.exe,0" % NAME)
    assert values[("Software\\Classes\\.notes\\OpenWithProgids", PROGID)][0] == ROOTS[root]
    assert ("Software\\Classes\\notes", "URL Protocol") in values
    assert values[("Software\\Classes\\notes\\shell\\open\\command", "")] == (ROOTS[root], COMMAND)
    assert values[("Software\\RegisteredApplications", NAME)] == (ROOTS[root], "Software\\%s\\Capabilities" % NAME)
    assert values[("Software\\Microsoft\\Windows\\CurrentVersion\\Run", NAME)] == (
        ROOTS[root], '"[INSTALLDIR]%s.exe"' % NAME)


def test_the_msi_takes_the_extension_s_default_only_where_no_other_s_was_found(msi):
    package, root = msi
    values = {(row[2], row[3]): (row[0], row[4], row[5]) for row in table(package, "Registry")}
    row, value, component = values[("Software\\Classes\\.notes", "")]
    assert value == PROGID
    conditions = {row[0]: row[4] for row in table(package, "Component")}
    search = re.fullmatch(r"NOT (\w+) OR \1 = \"%s\"" % re.escape(PROGID), conditions[component])
    assert search, conditions[component]
    located = {row[0]: row[1:] for row in table(package, "RegLocator")}
    signature = {row[0]: row[1] for row in table(package, "AppSearch")}
    assert signature[search.group(1)] in located
    assert located[signature[search.group(1)]][:2] == [ROOTS[root], "Software\\Classes\\.notes"]


def test_the_msix_manifest_declares_them_and_makemsix_accepts_it(folder, work):
    out = os.path.join(work, "notes.msix")
    quietly(make_msix, folder, NAME, "1.0", out, publisher="Velmarode Test", checked=True,
            msix_name="Velmarode.Notes", msix_publisher="CN=Velmarode Test", associations=ASSOCIATIONS)
    unpacked = os.path.join(work, "unpacked")
    result = unpack(out, unpacked, signed=False)
    assert result.returncode == 0, result.stdout + result.stderr
    root = ElementTree.parse(os.path.join(unpacked, "AppxManifest.xml")).getroot()
    uap, uap3 = ("{http://schemas.microsoft.com/appx/manifest/uap/windows10%s}" % tail for tail in ("", "/3"))
    desktop = "{http://schemas.microsoft.com/appx/manifest/desktop/windows10}"
    association = root.find(".//%sFileTypeAssociation" % uap3)
    assert association.get("Parameters") == '-m Apps.Velmarode.main "%1"'
    assert association.find("%sDisplayName" % uap).text == "Notes [draft] document"
    file_type = association.find(".//%sFileType" % uap)
    assert (file_type.text, file_type.get("ContentType")) == (".notes", "application/x-notes")
    protocol = root.find(".//%sProtocol" % uap3)
    assert protocol.get("Name") == "notes"
    for extension in root.findall(".//%sExtension" % uap3):
        assert extension.get("Executable") == "pythonw.exe"
    task = root.find(".//%sExtension" % desktop)
    assert (task.get("Category"), task.get("Executable")) == ("windows.startupTask", NAME + ".exe")


def test_winget_s_installer_manifest_lists_them_and_passes_its_schema(folder, msi):
    settings = SimpleNamespace(name=NAME, version="1.0", msi_version="1.0", publisher=None, display_name=None,
                               per_machine=msi[1] == "HKLM", desktop_shortcut=False,
                               download_url="https://example.invalid/", associations=ASSOCIATIONS)
    entries = installer_entries(settings, folder, {"msi": (os.path.basename(msi[0]), msi[0])})
    assert entries[0]["FileExtensions"] == ["notes"] and entries[0]["Protocols"] == ["notes"]
    codes = {row[0]: row[1] for row in table(msi[0], "Property")}
    assert entries[0]["ProductCode"] == codes["ProductCode"]
    plan = Plan("Velmarode.Notes", "Velmarode Test", NAME, "MIT", "Notes", None, settings.download_url)
    document = manifests(plan, "1.0", entries)["Velmarode.Notes.installer.yaml"]
    assert_valid(validator(os.path.join(SCHEMAS, "winget-1.10.0"), "manifest.installer.1.10.0.json"), document)


def test_the_check_requires_pythonw_where_the_one_instance_module_is(folder, work):
    copy = os.path.join(work, "without pythonw")
    shutil.copytree(folder, copy)
    os.remove(os.path.join(copy, "pythonw.exe"))
    findings = check(copy, NAME + ".exe")[1]
    assert any(line.startswith("problem: pythonw.exe") and "file types and URL schemes" in line
               for line in findings.lines), findings.lines
    with pytest.raises(Refusal, match="holds no pythonw.exe"):
        quietly(make_msi, copy, NAME, "1.0", os.path.join(work, "refused.msi"), checked=True,
                associations=ASSOCIATIONS)
    assert not os.path.exists(os.path.join(work, "refused.msi"))
