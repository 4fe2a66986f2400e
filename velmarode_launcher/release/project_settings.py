"""Reads what a release needs from a project's pyproject.toml: [project]
name, version and dependencies (PEP 621), and the kit's own table
[tool.velmarode-launcher]. Every value is checked before anything is made:
a refusal names the key and the file."""
import os
import re

from ..bounded_files import SETTINGS_BOUND, read_file
from ..bundle.fault_report import app_id_fault
from ..bundle.own_distribution import PROJECT_NAME
from ..bundle.requirement_lines import requirement_fault
from ..bundle.updater import shipped_setup_name
from ..check.names import build_machine_name_fault, installed_path_fault
from ..check.names import is_windows_file_name
from ..errors import Refusal
from ..installers.registry import FORMATS
from ..installers.shared import windows_installer_fault
from ..launcher.icon_images import IconError, icon_images as launcher_icon
from ..launcher.resources import LauncherResources, overflow_fault, text_faults
from ..launcher.version_numbers import version_numbers_fault
from ..png_check import icon_fault
from ..publish.winget import identifier_fault
from ..python_release.version import is_release, pin_fault
from ..signing.options import ProjectCommand
from .msix_settings import msix_settings
from .project_entry import project_entry
from .update_settings import TABLE, refuse_shipped_key, update_settings
from .project_texts import license_files, project_license, project_pages

INSTALLERS = tuple(FORMATS)
DEFAULT_INSTALLERS = [key for key, installer in FORMATS.items() if installer.by_default]

# The kit's keys, each with the type its value must have and, after it on
# its line, a comment saying in one line what the key is (and its default):
# scripts/docs-reference writes the settings reference from these comments,
# and refuses a key that has none.
KEYS = {
    "python": str,  # the interpreter: a release ("3.13.1"), an embeddable .zip or a folder holding python.exe; required
    "app": str,  # the folder holding the application's code, relative to the project (default: the project)
    "entry": str,  # the entry point: "module" or "module:function" (default: [project.gui-scripts]'s one)
    "icon": str,  # the launcher's icon: an .ico of the six sizes or a square PNG of 256 pixels or more
    "exe-name": str,  # the launcher's name and the name of every artifact (default: [project] name)
    "publisher": str,  # the publisher the installers register, and the launcher's CompanyName (default: none)
    "copyright": str,  # the launcher's and the setup program's LegalCopyright (default: none, left out)
    "requirements": str,  # a requirements file or lock (best with hashes) installed instead of [project] dependencies
    "find-links": list,  # folders (relative to the project) or URLs where pip looks for wheels (default: none)
    "index-url": str,  # the package index pip uses (default: pip's own configuration)
    "no-index": bool,  # true: no package index at all, only find-links (default: false)
    "installers": list,  # the installers a release makes, of "nsis", "msi" and "msix" (default: nsis, msi)
    "desktop-shortcut": bool,  # true: the installers also make a desktop shortcut (default: false)
    "per-machine": bool,  # true: the MSI installs for all users into Program Files, with elevation (default: false)
    "msi-version": str,  # the MSI's version, for a project version Windows Installer cannot order (2024.12.1, 1.2.0rc1)
    "system-dlls": list,  # DLL names the target machines provide outside Windows, which the check takes as found
    "tkinter": (bool, str),  # tkinter's parts: true (the release's full runtime), a release "X.Y.Z", or a path
    "fault-report": bool,  # false: the folder carries no fault reporter (default: true)
    "app-id": str,  # the AppUserModelID of the process and its shortcuts (default: from publisher and exe-name)
    "python-sha256": str,  # the SHA-256 the release's embeddable distribution must have (64 hexadecimal digits)
    "tkinter-sha256": str,  # the SHA-256 the release's full runtime must have, for tkinter's parts (64 hex digits)
    "python-mirror": str,  # another folder of releases than python.org's /ftp/python/: an HTTPS URL or a project folder
    "offline": bool,  # true: no connection is opened; releases come from the cache and a mirror folder (default: false)
    "download-url": str,  # the https:// folder the release is published in: winget's installer URLs, the update feed
    "update-key": str,  # the Ed25519 private key that signs the update feed, relative to the project
    "update-valid-days": int,  # how many days the signed update feed is believed (default: 90, at most 3650)
    "winget-id": str,  # the winget PackageIdentifier (default: the AppUserModelID)
    "msix-name": str,  # the MSIX package's Identity Name: 3 to 50 letters, digits, dots, hyphens (default: winget's)
    "msix-publisher": str,  # the MSIX package's Publisher: the Store's distinguished name, or the signer's subject
    "sign-command": list,  # a signing service's command, program then arguments, {file} the file it signs in place
    "sign-certificate": str,  # the signer's certificate (PEM, relative to the project) sign-command's files must carry
}
# The keys of [project] that a release reads, described in the same way.
PROJECT_KEYS = {
    "name": str,  # the application's name: the launcher's and every artifact's, unless exe-name gives one; required
    "version": str,  # the release's version, written here (a dynamic version is refused); required
    "dependencies": list,  # PEP 508 lines, installed for the bundled interpreter on 64-bit Windows, wheels only
    "license": (str, dict),  # an SPDX expression, {text = "..."} or {file = "..."}: the bill of materials', winget's
    "description": str,  # the one-line description: winget's ShortDescription and the bill of materials'
    "urls": dict,  # Homepage (else Repository or Source) is winget's PackageUrl; all go into the bill of materials
    "classifiers": list,  # the license classifiers name the license of a {file = ...} license
    "gui-scripts": dict,  # its one entry is the application's entry point when no entry key is given
    "license-files": list,  # patterns of the license files the setup program's license page shows, in their order
}
TYPE_NAMES = {str: "a string", list: "a list of strings", bool: "true or false", int: "a whole number",
              (bool, str): "true, false or a path", dict: "a table of strings", (str, dict): "a string or a table"}

# Characters of a version (PEP 440, with its local part and epoch) that can
# stand in a file name.
VERSION_TEXT = re.compile(r"[A-Za-z0-9][A-Za-z0-9.+!_-]*")
# A PEP 508 requirement begins with a name; no control characters, so that
# it stays one line.
REQUIREMENT_TEXT = re.compile(r"[A-Za-z0-9][^\x00-\x1f\x7f]*")


class Settings:
    """A release's settings, paths made absolute."""

    def __init__(self, **values):
        self.__dict__.update(values)


def is_url(text):
    return "://" in text


def read_toml(path):
    try:
        import tomllib
    except ImportError:
        import sys
        raise Refusal("reading %s needs Python 3.11 or newer (its tomllib); this is Python %d.%d" % (
            path, sys.version_info[0], sys.version_info[1]))
    if not os.path.lexists(path):
        raise Refusal("there is no %s" % path)
    # Only a regular file, up to a bound: a FIFO would never end, a device never stop.
    data = read_file(path, SETTINGS_BOUND, "the project's settings")
    try:
        return tomllib.loads(data.decode("utf-8"))
    except (tomllib.TOMLDecodeError, UnicodeDecodeError) as error:
        raise Refusal("%s is not valid TOML: %s" % (path, error))


def read_settings(project, given_download_url=None, given_update_key=None):
    """The settings of the project folder's pyproject.toml; the download URL
    and update key given on the command line (None: the file's) replace the
    file's."""
    path = os.path.join(project, "pyproject.toml")
    document = read_toml(path)

    def refuse(key, text):
        raise Refusal("%s: %s %s" % (path, key, text))

    described = document.get("project")
    if not isinstance(described, dict):
        raise Refusal("%s has no [project] table with the name and version" % path)
    dynamic = described.get("dynamic", [])
    if not isinstance(dynamic, list):
        refuse("[project] dynamic", "must be a list of strings")
    if "version" in dynamic:
        refuse("[project] version", "is dynamic: write the version itself in [project] version")
    for key in ("name", "version"):
        if key not in described:
            refuse("[project] %s" % key, "is missing")
        if not isinstance(described[key], str):
            refuse("[project] %s" % key, "must be a string")
    name, version = described["name"], described["version"]
    if not PROJECT_NAME.fullmatch(name):
        refuse("[project] name", '"%s" is no project name such as my-app: letters, digits, and . _ - between them' % (
            name))
    if not VERSION_TEXT.fullmatch(version):
        refuse("[project] version", '"%s" is no version such as 1.2.0' % version)
    dependencies = described.get("dependencies", [])
    if not isinstance(dependencies, list) or not all(isinstance(line, str) for line in dependencies):
        refuse("[project] dependencies", "must be a list of strings")
    for line in dependencies:
        # Each becomes a line of a requirements file: one that is no
        # requirement, such as a pip option, would change what is installed.
        if not REQUIREMENT_TEXT.fullmatch(line):
            refuse("[project] dependencies", 'holds "%s", which is no requirement such as "name==1.0"' % line)
        fault = requirement_fault(line)
        if fault:
            refuse("[project] dependencies", 'holds "%s", which %s' % (line, fault))

    license, license_text, license_file = project_license(described, project, refuse)
    for key, wanted in (("description", str), ("urls", dict), ("classifiers", list)):
        value = described.get(key)
        if value is not None and (not isinstance(value, wanted) or (wanted is not str and not all(
                isinstance(item, str) for item in (value.values() if wanted is dict else value)))):
            refuse("[project] %s" % key, "must be %s" % {str: "a string", dict: "a table of strings",
                                                         list: "a list of strings"}[wanted])
    shown_licenses = license_files(described, project, path, license_file)
    homepage, help_link = project_pages(described.get("urls", {}), path)

    tools = document.get("tool", {})
    tool = tools.get("velmarode-launcher", {}) if isinstance(tools, dict) else None
    if not isinstance(tool, dict):
        refuse("[%s]" % TABLE, "must be a table")
    for key, value in tool.items():
        where = "[%s] %s" % (TABLE, key)
        if key not in KEYS:
            refuse(where, "is not a key of the table; its keys are %s" % ", ".join(KEYS))
        wanted = KEYS[key]
        if not isinstance(value, wanted) or (wanted is list and not all(isinstance(item, str) for item in value)) or (
                wanted is int and isinstance(value, bool)):
            refuse(where, "must be %s" % TYPE_NAMES[wanted])
    if "python" not in tool:
        refuse("[%s] python" % TABLE, "is missing: name the interpreter, a release such as \"3.13.1\", or an "
               "embeddable .zip or a folder holding python.exe, relative to the project")
    if "dependencies" in dynamic and "requirements" not in tool:
        refuse("[project] dependencies", "are dynamic: write them in [project] dependencies, or name a "
               "requirements file in [%s] requirements" % TABLE)

    def project_path(key, check, what, absolute=False):
        where = "[%s] %s" % (TABLE, key)
        # An empty value would name the project itself, and an absolute
        # path no place of the project's (but where the key names a place
        # outside it, such as a mirror).
        if not tool[key]:
            refuse(where, "is empty: name %s, relative to the project" % what)
        if os.path.isabs(tool[key]) and not absolute:
            refuse(where, '"%s" is an absolute path: name %s relative to the project' % (tool[key], what))
        resolved = os.path.abspath(os.path.join(project, tool[key]))
        if not check(resolved):
            refuse(where, "%s is not %s" % (tool[key], what))
        return resolved

    exe_name = tool.get("exe-name", name)
    exe_name_key = "[%s] exe-name" % TABLE if "exe-name" in tool else "[project] name"
    if not is_windows_file_name(exe_name):
        refuse(exe_name_key, '"%s" is no Windows file name; give one in [%s] exe-name' % (exe_name, TABLE))
    fault = installed_path_fault(exe_name)
    if fault:
        refuse(exe_name_key, '"%s": %s' % (exe_name, fault))
    if not is_windows_file_name("%s-%s" % (exe_name, version)):
        refuse("[project] version", '"%s" cannot be part of a file name' % version)
    # The longest name of an artifact, as this machine's file system must hold it.
    longest = max(["%s.exe.buildinfo" % exe_name, "%s-%s-win_amd64.zip" % (exe_name, version),
                   "%s-%s-setup.exe" % (exe_name, version)], key=lambda text: len(text.encode("utf-8", "replace")))
    fault = build_machine_name_fault(longest, project)
    if fault:
        refuse(exe_name_key, fault)
    installers = tool.get("installers", DEFAULT_INSTALLERS)
    for kind in installers:
        if kind not in INSTALLERS:
            refuse("[%s] installers" % TABLE, 'holds "%s"; it takes %s and %s' % (
                kind, ", ".join(INSTALLERS[:-1]), INSTALLERS[-1]))
    msi_version = tool.get("msi-version", version)
    fault = windows_installer_fault(msi_version) if "msi" in installers else None
    if fault:
        key = "[%s] msi-version" % TABLE if "msi-version" in tool else "[project] version"
        fix = "" if "msi-version" in tool else "; or give the MSI's version in [%s] msi-version" % TABLE
        refuse(key, '"%s" is not one that Windows Installer can order: %s%s' % (msi_version, fault, fix))
    # What the launcher's version resource says, refused before anything is made.
    fault = version_numbers_fault(msi_version)
    if fault:
        key = "[%s] msi-version" % TABLE if "msi-version" in tool else "[project] version"
        fix = "" if "msi-version" in tool else "; or give its four numbers in [%s] msi-version" % TABLE
        refuse(key, '"%s" gives no numbers for the launcher\'s version resource: %s%s' % (msi_version, fault, fix))
    texts = [("[project] version", version), (exe_name_key, exe_name), ("[%s] publisher" % TABLE, tool.get(
        "publisher")), ("[%s] copyright" % TABLE, tool.get("copyright"))]
    fault = text_faults(texts) or overflow_fault(LauncherResources(
        exe_name, version, msi_version, publisher=tool.get("publisher"), copyright=tool.get("copyright")), texts)
    if fault:
        refuse(fault[0], "cannot be written into the launcher's version resource: %s" % fault[1])

    fault_report = tool.get("fault-report", True)
    if "app-id" in tool:
        fault = app_id_fault(tool["app-id"])
        if fault:
            refuse("[%s] app-id" % TABLE, '"%s" cannot be an AppUserModelID: %s' % (tool["app-id"], fault))
        if not fault_report:
            refuse("[%s] app-id" % TABLE, "goes with the fault reporter, which fault-report = false leaves out")

    if "winget-id" in tool:
        fault = identifier_fault(tool["winget-id"])
        if fault:
            refuse("[%s] winget-id" % TABLE, '"%s" is no winget PackageIdentifier: %s' % (tool["winget-id"], fault))

    msix_name, msix_publisher, msix_version = msix_settings(path, TABLE, tool, installers, exe_name, version)

    find_links = []
    for link in tool.get("find-links", []):
        if is_url(link):
            find_links.append(link)
        else:
            folder = os.path.abspath(os.path.join(project, link))
            if not os.path.isdir(folder):
                refuse("[%s] find-links" % TABLE, "%s is not a folder" % link)
            find_links.append(folder)
    for dll in tool.get("system-dlls", []):
        if not is_windows_file_name(dll):
            refuse("[%s] system-dlls" % TABLE, '"%s" is no DLL\'s file name' % dll)
    entry, entry_key, layout = project_entry(project, described, tool, refuse)
    if layout:
        app = layout
    elif "app" in tool:
        app = project_path("app", lambda p: os.path.isdir(os.path.join(p, "Apps")), "a folder holding Apps")
    else:
        app = os.path.abspath(project)
    if not layout and "app" not in tool and not os.path.isdir(os.path.join(app, "Apps")):
        refuse("[%s] app" % TABLE, "is not given and the project holds no folder Apps; name the folder that "
               "holds Apps, or the application's entry point in [%s] entry or [project.gui-scripts]" % TABLE)
    icon = project_path("icon", os.path.isfile, "a file") if "icon" in tool else None
    if icon:
        fault = icon_fault(icon)
        if fault:
            refuse("[%s] icon" % TABLE, "%s %s" % (tool["icon"], fault[len("it "):] if fault.startswith("it ") else
                                                 fault))
        try:
            icon_images = launcher_icon(icon)
        except IconError as error:
            refuse("[%s] icon" % TABLE, "%s %s" % (tool["icon"], error))
    python_release = tool["python"] if is_release(tool["python"]) else None
    tkinter = tool.get("tkinter", False)
    if tkinter is True and not python_release:
        refuse("[%s] tkinter" % TABLE, "= true takes tkinter from the release that python names by its version, and "
               "python is a path; name tkinter's parts with a path, or python with a version such as \"3.13.1\"")
    for key, given in (("python-sha256", python_release), ("tkinter-sha256", tkinter is True or is_release(tkinter))):
        if key in tool and pin_fault(tool[key]):
            refuse("[%s] %s" % (TABLE, key), pin_fault(tool[key]))
        if key in tool and not given:
            refuse("[%s] %s" % (TABLE, key), "pins a release's archive, and %s names none by its version" % (
                key.split("-")[0]))
    tkinter_release = python_release if tkinter is True else tkinter if is_release(tkinter) else None
    mirror = tool.get("python-mirror")
    if mirror is not None and not is_url(mirror):
        mirror = project_path("python-mirror", os.path.isdir, "a folder (or an HTTPS URL)", absolute=True)
    sign_command = None
    if "sign-command" in tool or "sign-certificate" in tool:
        certificate = project_path("sign-certificate", os.path.isfile, "a file", absolute=True) if (
            "sign-certificate" in tool) else None
        sign_command = ProjectCommand(tool.get("sign-command"), "%s: [%s] sign-command" % (path, TABLE), certificate,
                                      "%s: [%s] sign-certificate" % (path, TABLE))
    url, key, valid_days, public = update_settings(path, project, tool, installers, version, given_download_url,
                                                   given_update_key)
    python = python_release or project_path("python", lambda p: os.path.isdir(p) or p.lower().endswith(
        ".zip") and os.path.isfile(p), "a release such as 3.13.1, a .zip file or a folder")
    tkinter = tkinter_release or (project_path("tkinter", os.path.exists, "a folder or a file (a Windows installation "
                                               "of Python, a .zip or the Tcl/Tk .msi)") if isinstance(
        tkinter, str) else None)
    if key:
        # A release by its version comes from the cache, which holds no key.
        shipped = [("app", app if entry else os.path.join(app, "Apps")),
                   ("python", None if python_release else python), ("tkinter", None if tkinter_release else tkinter)] + [
            ("find-links", link) for link in find_links if not is_url(link)]
        refuse_shipped_key(key, given_update_key is not None, path, shipped)
        if not shipped_setup_name("%s-%s-setup.exe" % (exe_name, version)):
            refuse(exe_name_key, '"%s": the setup program %s-%s-setup.exe is no name the update module takes (it '
                   "begins with a dot, is longer than 200 characters or is a name Windows keeps for a device)" % (
                       exe_name, exe_name, version))
    return Settings(
        pyproject=path,
        project_name=name,
        name=exe_name,
        version=version,
        dependencies=dependencies,
        python=python,
        python_sha256=tool.get("python-sha256"),
        app=app,
        entry=entry,
        entry_key=entry_key,
        icon=icon,
        icon_images=icon_images if icon else None,
        publisher=tool.get("publisher"),
        copyright=tool.get("copyright"),
        requirements=project_path("requirements", os.path.isfile, "a file") if "requirements" in tool else None,
        find_links=find_links,
        index_url=tool.get("index-url"),
        no_index=tool.get("no-index", False),
        installers=[kind for kind in INSTALLERS if kind in installers],
        desktop_shortcut=tool.get("desktop-shortcut", False),
        per_machine=tool.get("per-machine", False),
        msi_version=msi_version,
        system_dlls=tool.get("system-dlls", []),
        tkinter=tkinter,
        tkinter_sha256=tool.get("tkinter-sha256"),
        python_mirror=mirror,
        offline=tool.get("offline", False),
        fault_report=fault_report,
        app_id=tool.get("app-id"),
        download_url=url,
        update_key=key,
        update_valid_days=valid_days,
        update_public_key=public,
        winget_id=tool.get("winget-id"),
        sign_command=sign_command,
        msix_name=msix_name,
        msix_publisher=msix_publisher,
        msix_version=msix_version,
        license=license,
        license_text=license_text,
        license_file=license_file,
        license_files=shown_licenses,
        homepage=homepage,
        help_link=help_link,
        description=described.get("description"),
        urls=described.get("urls", {}),
        classifiers=described.get("classifiers", []),
    )


