"""The ._pth file of a shipped interpreter: the one place that finds, reads
and changes it. A ._pth file replaces the interpreter's search path with its
entries (relative to it); its line import site makes the interpreter import
site. Changes keep its other lines, their order and its line ending."""
import os
import re

from ..bounded_files import SETTINGS_BOUND, read_file
from ..no_links import is_link
from .names import entry_named

# The entries that name the ._pth file's own folder, the launcher's.
OWN_FOLDER = (".", ".\\", "./")


def find(folder, python_dll):
    """The ._pth file the interpreter will read, if any: the one named after
    its DLL, else python._pth."""
    names = ([os.path.splitext(python_dll)[0] + "._pth"] if python_dll else []) + ["python._pth"]
    for name in names:
        present = entry_named(folder, name)
        if present and not is_link(os.path.join(folder, present)) and os.path.isfile(os.path.join(folder, present)):
            return present
    return None


def read_text(path):
    """A ._pth file's text, read only when it is a regular file, up to a bound."""
    return read_file(path, SETTINGS_BOUND, "the ._pth file").decode("utf-8-sig", errors="surrogateescape")


def entries(folder, name):
    """The entries of a ._pth file: its lines but for comments, blanks and
    import lines."""
    lines = [line.strip() for line in read_text(os.path.join(folder, name)).splitlines()]
    return [line for line in lines if line and not line.startswith("#") and not line.startswith("import ")]


def entry_fault(entry):
    """Why an entry does not name a place in the ._pth file's folder as
    Windows reads it (relative to that folder, either slash a separator), as
    text; None when it does. An absolute path, a drive path or one that
    leaves the folder names a place on the build machine, or on the user's
    machine, not in the folder shipped."""
    windows = entry.replace("/", "\\")
    if re.match(r"^[A-Za-z]:", windows):
        return "is a drive path"
    if windows.startswith("\\"):
        return "is an absolute path"
    depth = 0
    for part in windows.split("\\"):
        depth += -1 if part == ".." else 0 if part in ("", ".") else 1
        if depth < 0:
            return "leaves the folder"
    return None


def folder_entries(folder, name):
    """The entries of a ._pth file that name places in its folder, as paths
    of this machine; those that do not are left out (check_entries names
    them)."""
    return [os.path.normpath(os.path.join(folder, entry.replace("\\", os.sep)))
            for entry in entries(folder, name) if entry_fault(entry) is None]


def check_entries(folder, name, findings):
    """A problem for each entry of the ._pth file `name` that names no place
    in the folder."""
    for entry in entries(folder, name):
        fault = entry_fault(entry)
        if fault:
            findings.problem(name, "its entry %s %s: Windows reads an entry relative to the folder of the ._pth "
                             "file, so it names a place of the machine it runs on, not of the folder shipped; "
                             "write it relative to the folder, such as Lib or %s" % (
                                 entry, fault, name.rsplit(".", 1)[0] + ".zip"))


def imports_site(folder, pth):
    """Whether a ._pth file has the line import site: the interpreter then
    imports site, which adds the folder and Lib\\site-packages to the path
    and reads the .pth files there."""
    return any(line.strip() == "import site" for line in read_text(os.path.join(folder, pth)).splitlines())


def read_lines(path):
    """A ._pth file's lines and its line ending."""
    text = read_text(path)
    return text.splitlines(), "\r\n" if "\r\n" in text else "\n"


def write_lines(path, lines, newline):
    with open(path, "wb") as file:
        file.write("".join(line + newline for line in lines).encode("utf-8", "surrogateescape"))


def list_own_folder(path):
    """Adds a line "." to the ._pth file at path when it does not list its
    own folder; its bytes are otherwise kept. Whether it was added."""
    data = read_file(path, SETTINGS_BOUND, "the ._pth file")
    text = data.decode("utf-8-sig", errors="surrogateescape")
    if any(line.strip() in OWN_FOLDER for line in text.splitlines()):
        return False
    newline = "\r\n" if "\r\n" in text else "\n"
    ending = "" if text.endswith(("\n", "\r")) or not text else newline
    with open(path, "wb") as file:
        file.write(data + (ending + "." + newline).encode("utf-8", "surrogateescape"))
    return True


def list_site_packages(path):
    """Adds a line Lib\\site-packages after the line "." of the ._pth file at
    path, unless it lists it; its other lines are kept. Whether it was added."""
    lines, newline = read_lines(path)
    if any(line.strip().replace("/", "\\").rstrip("\\").lower() == "lib\\site-packages" for line in lines):
        return False
    at = next((index + 1 for index, line in enumerate(lines) if line.strip() in OWN_FOLDER), len(lines))
    write_lines(path, lines[:at] + ["Lib\\site-packages"] + lines[at:], newline)
    return True


def enable_import_site(path):
    """Makes the line import site of the ._pth file at path effective
    (uncommented, or added). Whether it changed."""
    lines, newline = read_lines(path)
    if any(line.strip() == "import site" for line in lines):
        return False
    commented = next((index for index, line in enumerate(lines) if re.match(r"^\s*#\s*import site\s*\Z", line)), None)
    if commented is None:
        lines.append("import site")
    else:
        lines[commented] = "import site"
    write_lines(path, lines, newline)
    return True
