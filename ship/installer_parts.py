"""What both installers (NSIS and MSI) take from their command line and the
shipped folder: the version's rules, the folder's check with NAME.exe as its
launcher and the signing preconditions, the launcher's own icon, the files
and folders they install, and the compiled files that Python makes beside
the sources they install."""
import os
import re
import shutil
import subprocess

from . import check_bundle, sign
from .command_line import (Refusal, add_signing_options, check_signing_options, environment_without_password,
                           is_windows_file_name, signing_arguments)
from .pe_file import PeFile

# A finding about the launcher in an installer's check: its name is --name.
NAME_THE_LAUNCHER = "give the launcher's file name, without .exe, as --name"
# Windows Installer orders versions by major.minor.build and no more.
MSI_VERSION = re.compile(r"^(\d+)(?:\.(\d+))?(?:\.(\d+))?$")
MSI_LIMITS = (("major", 255), ("minor", 255), ("build", 65535))


class AlreadySaid(Exception):
    """A refusal whose one line the signing tool has printed already."""


def add_installer_arguments(parser, made):
    """The arguments both installers take alike; `made` names what --sign
    signs."""
    parser.add_argument("folder", metavar="DIR",
                        help="the folder to install, which must pass check-bundle's checks with NAME.exe as its "
                             "launcher")
    parser.add_argument("--desktop-shortcut", action="store_true",
                        help="also makes a shortcut on the desktop (default: a Start-menu shortcut alone)")
    parser.add_argument("--sign", metavar="FILE.pfx|URI",
                        help="signs %s with this PKCS#12 file, or with a key in a PKCS#11 token by its URI "
                             "(pkcs11:token=NAME;object=LABEL), with the options below; the launcher in DIR must be "
                             "signed already (default: not signed)" % made)
    add_signing_options(parser)


def refuse_control_characters(option, value, advice):
    """An installer's texts are lines of its script and single-line fields."""
    control = [c for c in value if ord(c) < 32 or ord(c) == 127]
    if control:
        raise Refusal("%s holds a control character (U+%04X): %s" % (option, ord(control[0]), advice))


def check_version(version, windows_installer=False):
    """Refuses a VERSION that an installer cannot carry: empty or holding a
    control character; for Windows Installer also one it cannot order. Gives
    the version as the installer writes it (1.2 is 1.2.0 for an MSI)."""
    if not version:
        raise Refusal("--version is empty: give the application's version, such as 1.2.0")
    refuse_control_characters("--version", version, "give a version such as 1.2.0")
    if not windows_installer:
        return version
    fault = windows_installer_fault(version)
    if fault:
        raise Refusal("--version %s is not one that Windows Installer can order: %s" % (version, fault))
    return "%d.%d.%d" % tuple(int(part or 0) for part in MSI_VERSION.match(version).groups())


def windows_installer_fault(version):
    """Why Windows Installer cannot order this version, or None."""
    match = MSI_VERSION.match(version)
    if not match:
        return "give one to three numbers (major.minor.build), such as 1.2.0"
    numbers = [int(part or 0) for part in match.groups()]
    for (field, limit), number in zip(MSI_LIMITS, numbers):
        if number > limit:
            return "its %s number %d is more than %d" % (field, number, limit)
    return None


def check_input(options):
    """Refuses what the installer cannot be made of, before anything is built:
    the name, signing options without --sign, the folder and its check, and
    with --sign an unsigned launcher or a key that cannot sign. Gives the
    folder's absolute path."""
    if not is_windows_file_name(options.name):
        raise Refusal("--name \"%s\" is no Windows file name" % options.name)
    check_signing_options(options)
    refuse_control_characters("--publisher", options.publisher or "", "give the publisher's name on one line")
    if not os.path.isdir(options.folder):
        raise Refusal("%s is not a folder" % options.folder)
    folder = os.path.abspath(options.folder)
    launcher_file = options.name + ".exe"
    if check_bundle.verdict(folder, launcher_file, NAME_THE_LAUNCHER) != 0:
        raise Refusal("the folder does not pass the check; no installer was made")
    if options.sign:
        with open(os.path.join(folder, launcher_file), "rb") as file:
            if not PeFile(file.read()).signed():
                raise Refusal("%s is not signed: with --sign the launcher must be signed already "
                              "(scripts/build --sign)" % launcher_file)
        if sign.main(["--check"] + signing_arguments(options)) != 0:
            raise AlreadySaid()
    return folder


def launcher_icon(launcher, work):
    """The launcher's icon group as an .ico file in work (wrestool), checked
    to be one (icotool)."""
    if shutil.which("wrestool") is None or shutil.which("icotool") is None:
        raise Refusal("wrestool and icotool are not installed (Debian package icoutils)")
    icon = os.path.join(work, "application.ico")
    environment = environment_without_password()
    extracted = subprocess.run(["wrestool", "-x", "-t", "14", "-o", icon, launcher], capture_output=True, text=True,
                               env=environment)
    listed = subprocess.run(["icotool", "-l", icon], capture_output=True, text=True,
                            env=environment) if os.path.isfile(icon) else None
    if extracted.returncode != 0 or listed is None or listed.returncode != 0 or not listed.stdout.strip():
        raise Refusal("%s carries no icon that can be taken out of it" % os.path.basename(launcher))
    return icon


def folder_contents(folder):
    """Files and folders below the folder, relative with backslashes, sorted;
    and their size in bytes."""
    files, folders, size = [], [], 0
    for root, names, file_names in os.walk(folder):
        names.sort()
        relative = os.path.relpath(root, folder)
        for name in names:
            folders.append(os.path.join(relative, name) if relative != "." else name)
        for name in sorted(file_names):
            path = os.path.join(root, name)
            files.append(os.path.relpath(path, folder))
            size += os.path.getsize(path)
    windows = lambda path: path.replace(os.sep, "\\")  # noqa: E731
    return [windows(f) for f in files], [windows(f) for f in folders], size


def empty_folders(files, folders):
    """Of the folders that folder_contents gives, those that hold nothing at
    all, which an installer makes as the archive holds them."""
    holding = set(path.rpartition("\\")[0] for path in files + folders)
    return [relative for relative in folders if relative not in holding]


def compiled_files(files):
    """For each installed NAME.py (relative, with backslashes): that file, the
    folder where Python writes its compiled files, and their pattern
    NAME.*.pyc."""
    found = []
    for relative in files:
        parent, _, base = relative.rpartition("\\")
        if base.lower().endswith(".py"):
            found.append((relative, parent + "\\__pycache__" if parent else "__pycache__", base[:-3] + ".*.pyc"))
    return found
