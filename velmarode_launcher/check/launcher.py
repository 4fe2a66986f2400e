"""Which program in a shipped folder is the launcher: a GUI program that
imports only KERNEL32 and SHELL32, found by its name or as the one such
.exe there."""
import os

from ..bounded_files import IMAGE_BOUND, Unreadable, read_file
from ..no_links import is_link, link_target
from ..pe_file import SUBSYSTEM_GUI, NotAnImage, PeFile, characteristics_fault

LAUNCHER_IMPORTS = {"KERNEL32.DLL", "SHELL32.DLL"}


def read_image(path):
    """The PE image at path, or None when it is none (and why, as text).
    A link is not followed, and only a regular file is read, up to a bound."""
    if is_link(path):
        return None, "it is a symbolic link to %s" % link_target(path)
    try:
        return PeFile(read_file(path, IMAGE_BOUND, "the image")), None
    except NotAnImage as error:
        return None, str(error)
    except Unreadable as error:
        return None, error.reason


def imports_of(image):
    """The DLLs a PeFile imports from, or None when its import table is damaged."""
    try:
        return image.imports()
    except NotAnImage:
        return None


def import_fault(image):
    """Why a PeFile's import table cannot be read, as text; None when it can."""
    try:
        image.imports()
    except NotAnImage as error:
        return str(error)
    return None


def launcher_fault(image):
    """Why a PeFile is no launcher image that Windows starts, as text; None
    when it is one."""
    fault = characteristics_fault(image.characteristics)
    if fault:
        return fault
    if image.subsystem != SUBSYSTEM_GUI or {name.upper() for name in imports_of(image) or []} != LAUNCHER_IMPORTS:
        return "not a GUI program importing only KERNEL32 and SHELL32"
    return None


def is_launcher(image):
    """Whether a PeFile (or None) is a launcher image."""
    return image is not None and launcher_fault(image) is None


# What a finding about the launcher tells the user to do, with the option of
# the command that checks; the installers take the launcher's name as --name.
NAME_THE_LAUNCHER = "name the launcher's .exe with --launcher"


def find_launcher(folder, named, findings, hint=NAME_THE_LAUNCHER):
    """The launcher's file name in the folder, or None with a problem said."""
    if named is not None:
        name = named if named.lower().endswith(".exe") else named + ".exe"
        path = os.path.join(folder, name)
        if not os.path.isfile(path):
            findings.problem(name, "there is no such launcher in the folder; " + hint)
            return None
        image, why = read_image(path)
        why = why or launcher_fault(image)
        if why:
            findings.problem(name, "is not the launcher (%s); %s" % (why, hint))
            return None
        return name
    candidates = sorted(name for name in os.listdir(folder) if name.lower().endswith(".exe") and
                        os.path.isfile(os.path.join(folder, name)) and
                        is_launcher(read_image(os.path.join(folder, name))[0]))
    if not candidates:
        findings.problem(".", "no launcher: no .exe here is a GUI program importing only KERNEL32 and SHELL32; "
                         "copy the launcher (dist/NAME.exe of scripts/build) into the folder")
        return None
    if len(candidates) > 1:
        findings.problem(".", "%d programs could be the launcher: %s; name the one with --launcher" % (
            len(candidates), ", ".join(candidates)))
        return None
    return candidates[0]

