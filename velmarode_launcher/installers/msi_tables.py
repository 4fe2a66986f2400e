"""The tables of the Windows Installer package that wixl does not make as
the package needs them, written again after it with msibuild: RemoveFile
(what uninstalling removes beyond the installed files), Upgrade and
MsiShortcutProperty, and the publisher wixl cannot take; and the tools' runs that read and write them."""
import hashlib
import os
import subprocess

from ..check.interpreter import VERSIONED_DLL
from ..data_folder import kit_files
from ..errors import Refusal
from ..signing.options import environment_without_password
from .shared import compiled_files

REMOVE_ON_UNINSTALL = 2
SHORTCUT_PROPERTY_HEADER = ["MsiShortcutProperty\tShortcut_\tPropertyKey\tPropVariantValue", "s72\ts72\ts0\ts0",
                            "MsiShortcutProperty\tMsiShortcutProperty"]
UPGRADE_ONLY_DETECT, UPGRADE_INCLUDE_MINIMUM, UPGRADE_INCLUDE_MAXIMUM = 2, 256, 512
# %LOCALAPPDATA%\NAME, and its folders of the kit's, whose files of the
# kit's (data_folder.py) uninstalling removes by their names.
KIT_DATA = "KitData"
KIT_DATA_FOLDERS = (("KitUpdates", "updates"), ("KitLogs", "logs"))
# What wixl is given for a publisher it cannot take (see wixl_publisher()).
PUBLISHER_STAND_IN = "VELMARODE-PUBLISHER"
UTF8_CODE_PAGE = 65001


def formatted(value):
    """A literal text for a Formatted column of the package, where [ ] { }
    would otherwise name properties."""
    return "".join("[\\%s]" % c if c in "[]{}" else c for c in value)


def identifier(kind, relative):
    """A package identifier for a file, folder or component: letters, digits
    and underscores, the same for the same path in every build."""
    return "%s_%s" % (kind, hashlib.sha256(relative.lower().encode("utf-8")).hexdigest()[:32])


def interpreter_tag(files):
    """The tag of the shipped interpreter's compiled files (cpython-312 for
    python312.dll), or None when the folder does not show it."""
    for relative in files:
        match = VERSIONED_DLL.match(relative)
        if match:
            return "cpython-3" + match.group(1)
    return None


def removals(files, folders, launcher):
    """Rows of the RemoveFile table, which wixl does not make: on uninstall,
    what Python compiled from each installed .py, and each folder of the
    installation when it is then empty (the launcher's component carries
    those). Windows Installer takes the pattern NAME.*.pyc; the shipped
    interpreter's own names are given as well, for installers that take no
    wildcards (Wine's)."""
    rows = []
    caches = set()
    tag = interpreter_tag(files)
    for source, cache, pattern in compiled_files(files):
        names = [pattern] + ["%s.%s%s.pyc" % (pattern[:-6], tag, level) for level in ("", ".opt-1", ".opt-2") if tag]
        rows += [(identifier("r%d" % number, source), identifier("c", source), name, identifier("d", cache))
                 for number, name in enumerate(names)]
        caches.add(cache)
    keeper = identifier("c", launcher)
    for folder in sorted(set(folders) | caches):
        rows.append((identifier("rd", folder), keeper, "", identifier("d", folder)))
    rows.append(("rd_INSTALLDIR", keeper, "", "INSTALLDIR"))
    data_folders = {folder: folder_id for folder_id, folder in KIT_DATA_FOLDERS}
    rows += [("rk_%s_%d" % (data_folders[folder], number), keeper, pattern, data_folders[folder])
             for number, (folder, pattern) in enumerate(kit_files(launcher[:-len(".exe")]))]
    rows += [("rk_%s" % folder, keeper, "", folder) for folder, _ in KIT_DATA_FOLDERS + ((KIT_DATA, ""),)]
    return [row + (str(REMOVE_ON_UNINSTALL),) for row in rows]


def wixl_publisher(publisher):
    """The publisher as wixl is given it: wixl 0.101 crashes on a character
    outside Latin-1 in any string, so such a publisher is written as a
    stand-in that publisher_tables() replaces in the built package."""
    try:
        publisher.encode("latin-1")
    except UnicodeEncodeError:
        return PUBLISHER_STAND_IN
    return publisher


def publisher_tables(package, publisher, work):
    """The tables that set the package's code page to UTF-8 and its
    Manufacturer to `publisher`, when wixl was given the stand-in for it
    (else none), as files for msibuild to import, the code page first."""
    if wixl_publisher(publisher) == publisher:
        return []
    rows = [line.split("\t") for line in run(["msiinfo", "export", package, "Property"], "msiinfo").splitlines()[3:]
            if line.strip()]
    rows = [[key, publisher if key == "Manufacturer" else value] for key, value in rows]
    return [table_file(package, "_ForceCodepage", [], work, ["", "", "%d\t_ForceCodepage" % UTF8_CODE_PAGE]),
            table_file(package, "Property", rows, work)]


def upgrades(upgrade_code, version):
    """Rows of the Upgrade table: every version to this one included is
    removed first; a newer one is only detected, and refuses the install."""
    return [("{%s}" % upgrade_code, "0.0.0", version, "", str(UPGRADE_INCLUDE_MINIMUM | UPGRADE_INCLUDE_MAXIMUM), "",
             "OLDER_FOUND"),
            ("{%s}" % upgrade_code, version, "", "", str(UPGRADE_ONLY_DETECT), "", "NEWER_FOUND")]


def table_file(package, table, rows, work, header=None):
    """A table of the package written anew, in the text form that msiinfo
    exports and msibuild imports (names Windows allows hold no tab); a table
    that the package lacks is made with its `header` (the form's three
    lines). Gives the file's path."""
    header = header or run(["msiinfo", "export", package, table], "msiinfo").splitlines()[:3]
    path = os.path.join(work, table + ".idt")
    with open(path, "w", encoding="utf-8") as file:
        file.write("\r\n".join(header + ["\t".join(row) for row in rows]) + "\r\n")
    return path


def shortcut_properties(shortcuts, app_id):
    """Rows of the MsiShortcutProperty table (Windows Installer 5.0), which
    wixl 0.101 does not make: each shortcut's System.AppUserModel.ID."""
    return [("p_" + shortcut, shortcut, "System.AppUserModel.ID", formatted(app_id)) for shortcut in shortcuts]


def run(command, what, clock=None, folder=None):
    """Runs a tool, under faketime at the given clock when one is given."""
    if clock is not None:
        command = ["faketime", "-f", clock] + command
    result = subprocess.run(command, capture_output=True, text=True, cwd=folder, env=environment_without_password())
    if result.returncode != 0:
        said = [line.strip() for line in (result.stderr + result.stdout).splitlines() if line.strip()]
        raise Refusal("%s failed: %s" % (what, said[-1] if said else "status %d" % result.returncode))
    return result.stdout
