"""Reads what a release needs from a project's pyproject.toml: [project]
name, version and dependencies (PEP 621), and the kit's own table
[tool.velmarode-launcher]. Every value is checked before anything is made:
a refusal names the key and the file. The keys are declared in
setting_keys.py; read_settings() reads them one concern at a time."""
import os

from ..bounded_files import SETTINGS_BOUND, read_file
from ..bundle.updater import shipped_setup_name
from ..check.names import build_machine_name_fault
from ..errors import Refusal
from ..installers.msix import manifest_texts
from ..installers.product_texts import MSI_PRODUCT_NAME, pages_fault, setup_string_fault
from ..installers.shared import windows_installer_fault
from ..launcher.icon_images import IconError, icon_images as launcher_icon
from ..launcher.resources import LauncherResources, overflow_fault, text_faults
from ..launcher.version_numbers import version_numbers_fault
from ..png_check import icon_fault
from ..python_release.version import is_release
from ..signing.options import ProjectCommand
from ..windows_names import is_windows_file_name
from .association_settings import association_values
from .deltas import previous_releases
from .msix_settings import msix_settings
from .project_entry import project_entry
from .project_texts import license_files, project_license, project_pages
from .setting_keys import INSTALLERS, KEYS, PROJECT_KEYS, TABLE, exe_name_fault
from .setting_kinds import check_table, value_of
from .trust_settings import trust_settings
from .update_settings import refuse_shipped_key, update_settings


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


class Project:
    """A project's pyproject.toml as read: its `path`, the project `folder`,
    its checked [project] table (`described`) and kit's table (`tool`)."""

    def __init__(self, path, folder, described=None, tool=None):
        self.path, self.folder, self.described, self.tool = path, folder, described, tool

    def refuse(self, key, text):
        raise Refusal("%s: %s %s" % (self.path, key, text))

    def value(self, key):
        """The kit's table's value of `key`, else the key's default."""
        return value_of(self.tool, KEYS[key])

    def path_of(self, key, check, what, absolute=False):
        """The absolute path the kit's table's `key` names, refused unless
        check(path) holds; `what` says what it must be."""
        where, given = "[%s] %s" % (TABLE, key), self.tool[key]
        # An empty value would name the project itself, and an absolute
        # path no place of the project's (but where the key names a place
        # outside it, such as a mirror).
        if not given:
            self.refuse(where, "is empty: name %s, relative to the project" % what)
        if os.path.isabs(given) and not absolute:
            self.refuse(where, '"%s" is an absolute path: name %s relative to the project' % (given, what))
        resolved = os.path.abspath(os.path.join(self.folder, given))
        if not check(resolved):
            self.refuse(where, "%s is not %s" % (given, what))
        return resolved


def read_settings(project, given_download_url=None, given_update_key=None, given_channel=None):
    """The settings of the project folder's pyproject.toml; the download URL,
    update key and channel given on the command line (None: the file's)
    replace the file's."""
    source = Project(os.path.join(project, "pyproject.toml"), project)
    document = read_toml(source.path)
    source.described = project_table(source, document)
    source.tool = tool_table(source, document)
    read = dict(pyproject=source.path)
    read.update(project_values(source))
    read.update(names(source, read["project_name"], read["version"]))
    read.update(installer_values(source, read["version"]))
    check_setup_strings(source, read["installers"])
    read.update(display_values(source, read["name"], read["installers"]))
    check_version_resource(source, read)
    read.update(identity_values(source))
    read.update(msix_values(source, read))
    read.update(package_values(source))
    read.update(application_values(source))
    read.update(icon_values(source))
    read.update(association_values(source, read["name"]))
    read.update(interpreter_values(source))
    read.update(sign_command=signing_command(source))
    read.update(update_values(source, read, given_download_url, given_update_key))
    read.update(update_trust=trust_settings(source.path, source.folder, source.tool, read["update_public_key"],
                                            given_channel))
    read.update(previous_releases=previous_releases(source))
    return Settings(**read)


def project_table(source, document):
    """[project], checked against the keys declared of it."""
    described = document.get("project")
    if not isinstance(described, dict):
        raise Refusal("%s has no [project] table with the name and version" % source.path)
    dynamic = described.get("dynamic", [])
    if not isinstance(dynamic, list):
        source.refuse("[project] dynamic", "must be a list of strings")
    if "version" in dynamic:
        source.refuse("[project] version", "is dynamic: write the version itself in [project] version")
    check_table(described, PROJECT_KEYS, "[project]", source.refuse, strict=False)
    return described


def tool_table(source, document):
    """[tool.velmarode-launcher], checked against its keys' declarations."""
    tools = document.get("tool", {})
    tool = tools.get("velmarode-launcher", {}) if isinstance(tools, dict) else None
    if not isinstance(tool, dict):
        source.refuse("[%s]" % TABLE, "must be a table")
    check_table(tool, KEYS, "[%s]" % TABLE, source.refuse, strict=True)
    if "dependencies" in source.described.get("dynamic", []) and "requirements" not in tool:
        source.refuse("[project] dependencies", "are dynamic: write them in [project] dependencies, or name a "
                      "requirements file in [%s] requirements" % TABLE)
    return tool


def project_values(source):
    """The values of [project]: the name, version and dependencies, and
    the texts the installers and the bill of materials show."""
    described = source.described
    license, license_text, license_file = project_license(described, source.folder, source.refuse)
    shown_licenses = license_files(described, source.folder, source.path, license_file)
    urls = value_of(described, PROJECT_KEYS["urls"])
    homepage, help_link = project_pages(urls, source.path)
    return dict(project_name=described["name"], version=described["version"],
                dependencies=value_of(described, PROJECT_KEYS["dependencies"]), license=license,
                license_text=license_text, license_file=license_file, license_files=shown_licenses,
                homepage=homepage, help_link=help_link, description=described.get("description"), urls=urls,
                classifiers=value_of(described, PROJECT_KEYS["classifiers"]))


def name_key(source):
    """The key the launcher's name comes from."""
    return "[%s] exe-name" % TABLE if "exe-name" in source.tool else "[project] name"


def names(source, project_name, version):
    """The launcher's and the artifacts' name (exe-name, else [project]
    name), checked as a file name of Windows and of this machine, with the
    publisher and copyright the launcher and installers carry."""
    exe_name = source.tool.get("exe-name", project_name)
    fault = exe_name_fault(exe_name)
    if fault:
        source.refuse(name_key(source), fault)
    if not is_windows_file_name("%s-%s" % (exe_name, version)):
        source.refuse("[project] version", '"%s" cannot be part of a file name' % version)
    # The longest name of an artifact, as this machine's file system must hold it.
    longest = max(["%s.exe.buildinfo" % exe_name, "%s-%s-win_amd64.zip" % (exe_name, version),
                   "%s-%s-setup.exe" % (exe_name, version)], key=lambda text: len(text.encode("utf-8", "replace")))
    fault = build_machine_name_fault(longest, source.folder)
    if fault:
        source.refuse(name_key(source), fault)
    return dict(name=exe_name, publisher=source.value("publisher"), copyright=source.value("copyright"))


def installer_values(source, version):
    """The installers a release makes, in their order, and the MSI's
    version, refused where Windows Installer or the launcher's version
    resource cannot take it."""
    installers = source.value("installers")
    given = "msi-version" in source.tool
    msi_version = source.tool.get("msi-version", version)
    key = "[%s] msi-version" % TABLE if given else "[project] version"
    fault = windows_installer_fault(msi_version) if "msi" in installers else None
    if fault:
        fix = "" if given else "; or give the MSI's version in [%s] msi-version" % TABLE
        source.refuse(key, '"%s" is not one that Windows Installer can order: %s%s' % (msi_version, fault, fix))
    # What the launcher's version resource says, refused before anything is made.
    fault = version_numbers_fault(msi_version)
    if fault:
        fix = "" if given else "; or give its four numbers in [%s] msi-version" % TABLE
        source.refuse(key, '"%s" gives no numbers for the launcher\'s version resource: %s%s' % (msi_version, fault,
                                                                                                  fix))
    return dict(installers=[kind for kind in INSTALLERS if kind in installers], msi_version=msi_version,
                desktop_shortcut=source.value("desktop-shortcut"), per_machine=source.value("per-machine"))


def check_setup_strings(source, installers):
    """Refuses, where the setup program is made, a publisher, copyright or
    registered page longer than its strings hold (makensis cuts them short);
    the launcher's version resource alone holds longer ones."""
    if "nsis" not in installers:
        return
    for key, fault in (("[%s] publisher" % TABLE, setup_string_fault(source.tool.get("publisher", ""))),
                       ("[%s] copyright" % TABLE, setup_string_fault(source.tool.get("copyright", ""))),
                       ("[project] urls", pages_fault(source.described.get("urls", {})))):
        if fault:
            source.refuse(key, fault)


def display_values(source, exe_name, installers):
    """The name users see (display-name, else the launcher's name, as
    before the key was there) and the key it comes from; a display-name
    refused longer than the MSI's ProductName takes."""
    if "display-name" not in source.tool:
        return dict(display_name=exe_name, display_name_key=name_key(source))
    key, display_name = "[%s] display-name" % TABLE, source.tool["display-name"]
    if "msi" in installers and len(display_name) > MSI_PRODUCT_NAME:
        source.refuse(key, '"%s" has %d characters, and the MSI\'s ProductName takes at most %d' % (
            display_name, len(display_name), MSI_PRODUCT_NAME))
    return dict(display_name=display_name, display_name_key=key)


def check_version_resource(source, read):
    """Refuses the texts that the launcher's version resource cannot hold."""
    texts = [("[project] version", read["version"]), (name_key(source), read["name"]),
             (read["display_name_key"], read["display_name"]), ("[%s] publisher" % TABLE, read["publisher"]),
             ("[%s] copyright" % TABLE, read["copyright"])]
    fault = text_faults(texts) or overflow_fault(LauncherResources(
        read["name"], read["version"], read["msi_version"], product=read["display_name"],
        publisher=read["publisher"], copyright=read["copyright"]), texts)
    if fault:
        source.refuse(fault[0], "cannot be written into the launcher's version resource: %s" % fault[1])


def identity_values(source):
    """The fault reporter, the AppUserModelID that goes with it, and the
    winget identifier."""
    fault_report = source.value("fault-report")
    if "app-id" in source.tool and not fault_report:
        source.refuse("[%s] app-id" % TABLE, "goes with the fault reporter, which fault-report = false leaves out")
    return dict(fault_report=fault_report, app_id=source.value("app-id"), winget_id=source.value("winget-id"))


def msix_values(source, read):
    """The MSIX package's identity, its manifest's texts checked."""
    description = read.get("description")
    texts = manifest_texts(read["display_name"], read["publisher"], description, read["name"] + ".exe", (
        read["display_name_key"], "[%s] publisher" % TABLE, "[project] description", name_key(source)))
    msix_name, msix_publisher, msix_version = msix_settings(source.path, TABLE, source.tool, read["installers"],
                                                            read["name"], read["version"], texts)
    return dict(msix_name=msix_name, msix_publisher=msix_publisher, msix_version=msix_version)


def package_values(source):
    """Where pip finds the packages: find-links' folders made absolute, the
    requirements file, the index; and the DLLs the check takes as found."""
    find_links = []
    for link in source.value("find-links"):
        if is_url(link):
            find_links.append(link)
        else:
            folder = os.path.abspath(os.path.join(source.folder, link))
            if not os.path.isdir(folder):
                source.refuse("[%s] find-links" % TABLE, "%s is not a folder" % link)
            find_links.append(folder)
    requirements = source.path_of("requirements", os.path.isfile, "a file") if "requirements" in source.tool else None
    return dict(find_links=find_links, requirements=requirements, index_url=source.value("index-url"),
                no_index=source.value("no-index"), system_dlls=source.value("system-dlls"))


def application_values(source):
    """The entry point and the folder of the application's code."""
    entry, entry_key, layout = project_entry(source.folder, source.described, source.tool, source.refuse)
    if layout:
        app = layout
    elif "app" in source.tool:
        app = source.path_of("app", lambda path: os.path.isdir(os.path.join(path, "Apps")), "a folder holding Apps")
    else:
        app = os.path.abspath(source.folder)
        if not os.path.isdir(os.path.join(app, "Apps")):
            source.refuse("[%s] app" % TABLE, "is not given and the project holds no folder Apps; name the folder "
                          "that holds Apps, or the application's entry point in [%s] entry or "
                          "[project.gui-scripts]" % TABLE)
    return dict(app=app, entry=entry, entry_key=entry_key)


def icon_values(source):
    """The launcher's icon, checked whole, and its images."""
    if "icon" not in source.tool:
        return dict(icon=None, icon_images=None)
    icon, key, given = source.path_of("icon", os.path.isfile, "a file"), "[%s] icon" % TABLE, source.tool["icon"]
    fault = icon_fault(icon)
    if fault:
        source.refuse(key, "%s %s" % (given, fault[len("it "):] if fault.startswith("it ") else fault))
    try:
        return dict(icon=icon, icon_images=launcher_icon(icon))
    except IconError as error:
        source.refuse(key, "%s %s" % (given, error))


def interpreter_values(source):
    """The interpreter and tkinter's parts, each a release by its version
    or a path, with their pins and the mirror of releases."""
    tool = source.tool
    python_release = tool["python"] if is_release(tool["python"]) else None
    tkinter = source.value("tkinter")
    if tkinter is True and not python_release:
        source.refuse("[%s] tkinter" % TABLE, "= true takes tkinter from the release that python names by its "
                      "version, and python is a path; name tkinter's parts with a path, or python with a version "
                      "such as \"3.13.1\"")
    for key, given in (("python-sha256", tool["python"]), ("tkinter-sha256", tkinter)):
        if key in tool and (given is False or not is_release(given) and given is not True and os.path.isdir(
                os.path.join(source.folder, given))):
            source.refuse("[%s] %s" % (TABLE, key), "pins a release's archive or a file, and %s names %s" % (
                key.split("-")[0], "a folder" if given else "none"))
    tkinter_release = python_release if tkinter is True else tkinter if is_release(tkinter) else None
    mirror = source.value("python-mirror")
    if mirror is not None and not is_url(mirror):
        mirror = source.path_of("python-mirror", os.path.isdir, "a folder (or an HTTPS URL)", absolute=True)
    # An absolute path too: an interpreter kept on the user's machine, outside the project.
    python = python_release or source.path_of("python", lambda path: os.path.isdir(path) or path.lower().endswith(
        ".zip") and os.path.isfile(path), "a release such as 3.13.1, a .zip file or a folder", absolute=True)
    if not tkinter_release and isinstance(tkinter, str):
        tkinter = source.path_of("tkinter", os.path.exists, "a folder or a file (a Windows installation of Python, "
                                 "a .zip or the Tcl/Tk .msi)")
    return dict(python=python, python_sha256=source.value("python-sha256"),
                tkinter=tkinter_release or (tkinter if isinstance(tkinter, str) else None),
                tkinter_sha256=source.value("tkinter-sha256"), python_mirror=mirror, offline=source.value("offline"),
                tkinter_left_out=tool.get("tkinter") is False)


def signing_command(source):
    """The signing service's command and the certificate its files carry,
    or None."""
    tool = source.tool
    if "sign-command" not in tool and "sign-certificate" not in tool:
        return None
    certificate = source.path_of("sign-certificate", os.path.isfile, "a file", absolute=True) if (
        "sign-certificate" in tool) else None
    return ProjectCommand(tool.get("sign-command"), "%s: [%s] sign-command" % (source.path, TABLE), certificate,
                          "%s: [%s] sign-certificate" % (source.path, TABLE), source.folder)


def update_values(source, read, given_url, given_key):
    """The updates' download URL, key, days and public key; the private key
    refused where the release would ship it, and a setup program's name
    the update module would not take."""
    url, key, valid_days, public = update_settings(source.path, source.folder, source.tool, read["installers"],
                                                   read["version"], given_url, given_key)
    if key:
        # A release by its version comes from the cache, which holds no key.
        shipped = [("app", read["app"] if read["entry"] else os.path.join(read["app"], "Apps")),
                   ("python", None if is_release(read["python"]) else read["python"]),
                   ("tkinter", None if read["tkinter"] and is_release(read["tkinter"]) else read["tkinter"])] + [
            ("find-links", link) for link in read["find_links"] if not is_url(link)]
        refuse_shipped_key(key, given_key is not None, source.path, shipped)
        exe_name, version = read["name"], read["version"]
        if not shipped_setup_name("%s-%s-setup.exe" % (exe_name, version)):
            source.refuse(name_key(source), '"%s": the setup program %s-%s-setup.exe is no name the update module '
                          "takes (it begins with a dot, is longer than 200 characters or is a name Windows keeps "
                          "for a device)" % (exe_name, exe_name, version))
    return dict(download_url=url, update_key=key, update_valid_days=valid_days, update_public_key=public)
