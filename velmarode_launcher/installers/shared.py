"""What every installer format shares: the arguments they take alike, the
checks of their input (the version's rules, the name, the folder's check
with NAME.exe as its launcher, the signing preconditions), the tools they
need, the work folder beside the output and the final rename, the
launcher's own icon, the files and folders they install, and the compiled
files that Python makes beside the sources they install."""
import contextlib
import os
import re
import subprocess

from .. import work_folders
from ..bounded_files import IMAGE_BOUND, read_file
from ..check.names import installed_path_fault
from ..check.run_report import reporter_settings
from ..check.verdict import verdict
from ..command_line import add_system_dll_option, check_output_folder
from ..data_folder import data_folder_fault
from ..errors import Refusal
from ..one_line import described, line_break
from ..pe_file import PeFile
from ..signing.options import add_sign_option, environment_without_password
from ..signing.sign import check_key
from ..signing.sign_command import SignCommand
from ..signing.signature_check import pin_to_signed
from ..tools import need_tools
from ..windows_names import is_windows_file_name

# A finding about the launcher in an installer's check: its name is --name.
NAME_THE_LAUNCHER = "give the launcher's file name, without .exe, as --name"
# Windows Installer orders versions by major.minor.build and no more.
MSI_VERSION = re.compile(r"^(\d+)(?:\.(\d+))?(?:\.(\d+))?\Z")
MSI_LIMITS = (("major", 255), ("minor", 255), ("build", 65535))


def add_product_arguments(parser, name_help, version_help, out_help, publisher_help):
    """--name, --version and --out (required) and --publisher, which every
    installer takes with help texts of its own, and --display-name."""
    parser.add_argument("--name", required=True, metavar="NAME", help=name_help)
    parser.add_argument("--version", required=True, metavar="VERSION", help=version_help)
    parser.add_argument("--out", required=True, metavar="FILE", help=out_help)
    parser.add_argument("--publisher", metavar="TEXT", help=publisher_help)
    parser.add_argument("--display-name", metavar="TEXT",
                        help="the name users see: the title, the shortcuts and the list of installed programs "
                             "(default: NAME)")


def add_registered_arguments(parser):
    """The pages both installers register for the list of installed programs."""
    parser.add_argument("--homepage", metavar="URL",
                        help="the http(s) page registered as the product's (URLInfoAbout) (default: none)")
    parser.add_argument("--help-link", metavar="URL",
                        help="the http(s) page registered as its help (HelpLink) (default: none)")


def add_installer_arguments(parser, made):
    """The arguments both installers take alike; `made` names what --sign
    signs."""
    parser.add_argument("folder", metavar="DIR",
                        help="the folder to install, which must pass check-bundle's checks with NAME.exe as its "
                             "launcher")
    parser.add_argument("--desktop-shortcut", action="store_true",
                        help="also makes a shortcut on the desktop (default: a Start-menu shortcut alone)")
    add_system_dll_option(parser)
    add_sign_option(parser, made)


def refuse_control_characters(option, value, advice):
    """An installer's texts are lines of its script and single-line fields."""
    control = line_break(value)
    if control:
        raise Refusal("%s holds %s: %s" % (option, described(control), advice))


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


def check_inputs(folder, name, version, out, publisher, signing, checked, install_place, windows_installer=False,
                 system_dlls=()):
    """Refuses what an installer cannot be made of, before anything is built:
    the folder of `out`, the `version` (see check_version()), the `name`, the
    `publisher`, the `folder` and its check with NAME.exe as its launcher
    and its paths measured where the installer puts them (`install_place`),
    and with `signing` (SigningOptions, or None) an unsigned launcher or a
    key that cannot sign. With `checked`, the caller has just checked the
    folder and the key, and they are not checked again; `system_dlls` are
    the DLLs the check takes as provided. Gives the folder's
    absolute path and the version as the installer writes it."""
    check_output_folder(out)
    version = check_version(version, windows_installer)
    if not is_windows_file_name(name):
        raise Refusal("--name \"%s\" is no Windows file name" % name)
    if installed_path_fault(name):
        raise Refusal("--name \"%s\": %s" % (name, installed_path_fault(name)))
    if data_folder_fault(name):
        raise Refusal('--name "%s" %s' % (name, data_folder_fault(name)))
    refuse_control_characters("--publisher", publisher or "", "give the publisher's name on one line")
    if not os.path.isdir(folder):
        raise Refusal("%s is not a folder" % folder)
    folder = os.path.abspath(folder)
    launcher_file = name + ".exe"
    if not checked and verdict(folder, launcher_file, NAME_THE_LAUNCHER, system_dlls, [install_place]) != 0:
        raise Refusal("the folder does not pass the check; no installer was made")
    if signing:
        launcher = os.path.join(folder, launcher_file)
        if not PeFile(read_file(launcher, IMAGE_BOUND, "the launcher")).signed():
            raise Refusal("%s is not signed: with --sign the launcher must be signed already "
                          "(scripts/build --sign)" % launcher_file)
        if not checked:
            check_key(signing)
        if isinstance(signing, SignCommand):
            pin_to_signed(signing, launcher)  # the setup program's signer is the launcher's
    return folder, version


# What each installer format runs, and the name of its step in a refusal:
# the setup program takes the launcher's icon out with icoutils, the MSI is
# built by wixl and msitools' msibuild and msiinfo at a fixed clock; the
# MSIX package's logos are made of the launcher's icon by Pillow.
INSTALLER_TOOLS = {
    "nsis": ("the setup program", ("makensis", "wrestool", "icotool")),
    "msi": ("the MSI", ("wixl", "msibuild", "msiinfo", "faketime")),
    "msix": ("the MSIX package", ("wrestool", "icotool", "PIL")),
}


def require_tools(kind):
    """Refuses, in one line, when a program that the installer format `kind`
    runs is missing."""
    step, programs = INSTALLER_TOOLS[kind]
    need_tools(programs, step)


@contextlib.contextmanager
def work_folder(out, prefix):
    """A work folder beside the output file `out`, so that the installer's
    last step is one rename (finish()); removed after, whatever happens."""
    work = work_folders.work_folder(os.path.dirname(os.path.abspath(out)), prefix)
    try:
        yield work
    finally:
        work_folders.release(work)


def finish(made, out):
    """Moves the installer `made` in the work folder to its name `out`."""
    os.replace(made, os.path.abspath(out))


def launcher_icon(launcher, work):
    """The launcher's icon group as an .ico file in work (wrestool), checked
    to be one (icotool)."""
    need_tools(("wrestool", "icotool"), "taking the launcher's icon")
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


def shortcut_app_id(folder):
    """The AppUserModelID that the folder's fault reporter gives the
    application's process, which its shortcuts carry too, so that the
    taskbar takes the running application for the pinned shortcut; None for
    a folder without the reporter, whose shortcuts then carry none."""
    settings = reporter_settings(folder)
    return settings[1] if settings else None
