"""The check's findings on the names and the lengths of a folder's paths,
by the rules of the names Windows can hold (windows_names.py), and the
places a folder is installed in, where its paths are measured."""
import os

from ..windows_names import fold_case, name_fault, utf16_length

# The longest path that Windows' programs take without long-path support:
# MAX_PATH counts the final NUL, so 259 characters.
MAX_PATH = 260
# Where both installers put a program NAME for one user, whose name has at
# most 20 characters on Windows: FOLDER NAME\NAME.exe.
INSTALL_FOLDER = "C:\\Users\\" + "U" * 20 + "\\AppData\\Local\\Programs\\"
# Where a setup program puts the Start menu shortcut NAME.lnk for one user.
START_MENU = "C:\\Users\\" + "U" * 20 + "\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\"


def installed_path_fault(name):
    """Why a program NAME (without .exe) installed for a user as
    C:\\Users\\USER\\AppData\\Local\\Programs\\NAME\\NAME.exe, with a
    20-character user name, does not fit Windows' MAX_PATH, as text; or None."""
    length = utf16_length(INSTALL_FOLDER) + 2 * utf16_length(name) + len("\\.exe")
    if length < MAX_PATH:
        return None
    longest = (MAX_PATH - 1 - utf16_length(INSTALL_FOLDER) - len("\\.exe")) // 2
    return ("installed as C:\\Users\\USER\\AppData\\Local\\Programs\\NAME\\NAME.exe for a user of a 20-character "
            "name, the longest Windows allows, its path is %d characters long, and Windows' limit of %d (MAX_PATH, "
            "with its end) leaves %d; give a name of at most %d characters" % (length, MAX_PATH, MAX_PATH - 1, longest))


def shortcut_path_fault(name):
    """Why a shortcut NAME.lnk in a user's Start menu (the longest place a
    setup program puts one), with a 20-character user name, does not fit
    Windows' MAX_PATH, as text; or None."""
    length = utf16_length(START_MENU) + utf16_length(name) + len(".lnk")
    if length < MAX_PATH:
        return None
    return ("as the Start menu shortcut C:\\Users\\USER\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\"
            "Programs\\NAME.lnk for a user of a 20-character name its path is %d characters long, more than Windows' "
            "%d; give a name of at most %d characters" % (length, MAX_PATH - 1, MAX_PATH - 1 - utf16_length(
                START_MENU) - len(".lnk")))


def build_machine_name_fault(file_name, folder):
    """Why the build machine's file system cannot hold a file of this name
    in the folder (or, while it is not there yet, its nearest existing
    parent), as text; or None. Linux's file systems count a name's bytes."""
    while not os.path.isdir(folder) and os.path.dirname(folder) != folder:
        folder = os.path.dirname(folder)
    try:
        longest = os.pathconf(folder, "PC_NAME_MAX")
    except (OSError, ValueError):
        longest = 255
    size = len(file_name.encode("utf-8", "surrogateescape"))
    if size <= longest:
        return None
    return "%s is %d bytes long in UTF-8, more than the %d that this machine's file system holds in a name" % (
        file_name, size, longest)


def tree_faults(paths):
    """For relative paths (with slashes) of every file and folder in a tree,
    the names Windows cannot hold, in order of the paths: (path, reason)
    for each faulty name, and one for each set of names in one folder that
    differ only in letter case, naming them all."""
    known = set()
    for path in paths:
        parts = path.strip("/").split("/")
        known.update("/".join(parts[:end]) for end in range(1, len(parts) + 1))
    faults = []
    siblings = {}
    for path in sorted(known):
        parent, _, name = path.rpartition("/")
        fault = name_fault(name)
        if fault:
            faults.append((path, fault))
        siblings.setdefault((parent, fold_case(name)), []).append(path)
    for same in sorted(group for group in siblings.values() if len(group) > 1):
        others = " and ".join(same[1:])
        faults.append((same[0], "it and %s differ only in letter case, and Windows holds them as one; rename all "
                                "but one" % others))
    return sorted(faults)


def folder_paths(folder, prefix=""):
    """Every file and folder below a folder, as relative paths with slashes,
    each after `prefix`."""
    paths = []
    for root, folders, files in os.walk(folder):
        relative = os.path.relpath(root, folder)
        base = prefix + ("" if relative == "." else relative.replace(os.sep, "/") + "/")
        paths += [base + name for name in folders + files]
    return paths


def entry_named(folder, name):
    """The name as the folder spells it, in any letter case, as Windows finds
    files; None when there is none."""
    try:
        return next((entry for entry in os.listdir(folder) if entry.lower() == name.lower()), None)
    except OSError:
        return None


def report_names(paths, findings):
    """A problem for each name among the paths (relative to DIR) that Windows
    cannot hold."""
    for path, reason in tree_faults(paths):
        findings.problem(path, reason)


class InstallPlace:
    """Where a folder's files will be installed: `folder`, the Windows path
    they are measured in; `shown`, that path as a user reads it; `by`, what
    installs them there."""

    def __init__(self, folder, by, shown=None):
        self.folder, self.by, self.shown = folder.rstrip("\\"), by, shown or folder.rstrip("\\")


def per_user_place(name, by="a per-user install"):
    """%LOCALAPPDATA%\\Programs\\NAME for a user of a 20-character name,
    the longest Windows allows."""
    return InstallPlace(INSTALL_FOLDER + name, by, "C:\\Users\\USER\\AppData\\Local\\Programs\\%s with a "
                                                   "20-character USER" % name)


def per_machine_place(name, by):
    return InstallPlace("C:\\Program Files\\" + name, by)


def check_long_paths(paths, places, findings):
    """A warning for each of the InstallPlaces where some of the `paths`
    (folder_paths() of the folder) pass MAX_PATH once installed there;
    places of one folder are judged once, naming all that install there."""
    by_folder = {}
    for place in places:
        by_folder.setdefault(place.folder, []).append(place)
    for folder, same in by_folder.items():
        longest, longest_length, count = "", 0, 0
        for relative in paths:
            length = utf16_length(folder) + 1 + utf16_length(relative)
            if length >= MAX_PATH:
                count += 1
                if length > longest_length:
                    longest, longest_length = relative, length
        if count:
            findings.warning(longest, "%d path%s here %s longer than Windows' %d characters once installed in %s "
                             "(by %s), this one %d: many Windows programs, Python's among them without long paths "
                             "enabled, cannot open such files; shorten the names" % (
                                 count, "s" if count > 1 else "", "are" if count > 1 else "is", MAX_PATH - 1,
                                 same[0].shown, " and ".join(place.by for place in same), longest_length))
